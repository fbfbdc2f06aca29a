#include "wincompat/qaxobject.h"

struct QAxObject::Impl {};

QAxObject::QAxObject(const QString &, QObject *parent) : QObject(parent) {}
QAxObject::QAxObject(std::shared_ptr<Impl> impl, QObject *parent) : QObject(parent), d(std::move(impl)) {}
QAxObject::~QAxObject() = default;
bool QAxObject::isNull() const { return !d; }
QVariant QAxObject::dynamicCall(const char *, const QVariant &) { return QVariant(); }
QAxObject *QAxObject::querySubObject(const char *, const QVariant &) { return nullptr; }
bool QAxObject::setProperty(const char *, const QVariant &) { return false; }
QVariant QAxObject::property(const char *) const { return QVariant(); }
QString QAxObject::last_error() const { return QString(); }
