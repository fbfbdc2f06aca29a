#include "unoclient.h"

#include <QElapsedTimer>
#include <QFileInfo>

#include <com/sun/star/bridge/BridgeFactory.hpp>
#include <com/sun/star/bridge/XBridge.hpp>
#include <com/sun/star/connection/Connector.hpp>
#include <com/sun/star/container/XEnumeration.hpp>
#include <com/sun/star/container/XEnumerationAccess.hpp>
#include <com/sun/star/frame/Desktop.hpp>
#include <com/sun/star/frame/XController.hpp>
#include <com/sun/star/frame/XModel.hpp>
#include <com/sun/star/frame/XStorable.hpp>
#include <com/sun/star/lang/XComponent.hpp>
#include <com/sun/star/sheet/XSpreadsheetDocument.hpp>
#include <com/sun/star/container/XNameAccess.hpp>
#include <com/sun/star/sheet/XSpreadsheet.hpp>
#include <com/sun/star/sheet/XSpreadsheetView.hpp>
#include <com/sun/star/sheet/XSpreadsheets.hpp>
#include <com/sun/star/table/XCell.hpp>
#include <com/sun/star/table/XCellRange.hpp>
#include <com/sun/star/view/XSelectionSupplier.hpp>
#include <com/sun/star/uno/XComponentContext.hpp>
#include <cppuhelper/bootstrap.hxx>
#include <osl/file.hxx>
#include <rtl/bootstrap.hxx>

namespace css = com::sun::star;
using css::uno::Reference;
using css::uno::UNO_QUERY;
using css::uno::UNO_QUERY_THROW;
using rtl::OUString;

namespace {

OUString ou(const QString &s)
{
    return OUString(reinterpret_cast<const sal_Unicode *>(s.utf16()), s.size());
}

} // namespace

struct UnoClient::Impl {
    Reference<css::lang::XComponent> bridge;
    Reference<css::frame::XModel> doc;
};

UnoClient::UnoClient() : d(std::make_unique<Impl>()) {}

UnoClient::~UnoClient()
{
    d->doc.clear();
    if (d->bridge.is()) {
        try {
            d->bridge->dispose();
        } catch (...) {
        }
    }
}

bool UnoClient::attach(const QString &pipe, const QString &path)
{
    try {
        rtl::Bootstrap::set(OUString("URE_BOOTSTRAP"),
                            OUString("vnd.sun.star.pathname:" QUELLIX_LO_PROGRAM "/fundamentalrc"));
        const Reference<css::uno::XComponentContext> local = cppu::defaultBootstrap_InitialComponentContext();
        const Reference<css::connection::XConnection> conn =
            css::connection::Connector::create(local)->connect(ou("pipe,name=" + pipe));
        const Reference<css::bridge::XBridge> b =
            css::bridge::BridgeFactory::create(local)->createBridge(OUString(), OUString("urp"), conn, nullptr);
        d->bridge.set(b, UNO_QUERY_THROW);
        const Reference<css::uno::XComponentContext> remote(b->getInstance(OUString("StarOffice.ComponentContext")),
                                                             UNO_QUERY_THROW);
        OUString url;
        osl::FileBase::getFileURLFromSystemPath(ou(QFileInfo(path).canonicalFilePath()), url);
        const Reference<css::container::XEnumeration> all =
            css::frame::Desktop::create(remote)->getComponents()->createEnumeration();
        while (all->hasMoreElements()) {
            const Reference<css::frame::XModel> model(all->nextElement(), UNO_QUERY);
            if (model.is() && model->getURL() == url)
                d->doc = model;
        }
    } catch (const css::uno::Exception &) {
        return false;
    }
    return d->doc.is();
}

bool UnoClient::remove_sheet(const QString &name)
{
    try {
        Reference<css::sheet::XSpreadsheetDocument>(d->doc, UNO_QUERY_THROW)->getSheets()->removeByName(ou(name));
        return true;
    } catch (const css::uno::Exception &) {
        return false;
    }
}

double UnoClient::store_ms()
{
    QElapsedTimer t;
    t.start();
    try {
        Reference<css::frame::XStorable>(d->doc, UNO_QUERY_THROW)->store();
    } catch (const css::uno::Exception &) {
        return -1;
    }
    return double(t.nsecsElapsed()) / 1e6;
}

UnoClient::Steps UnoClient::reading_steps(const QString &sheet, int column, int row, double value)
{
    Steps s;
    QElapsedTimer t;
    const auto lap = [&t] {
        const double ms = double(t.nsecsElapsed()) / 1e6;
        t.start();
        return ms;
    };
    try {
        t.start();
        const Reference<css::container::XNameAccess> sheets(
            Reference<css::sheet::XSpreadsheetDocument>(d->doc, UNO_QUERY_THROW)->getSheets(), UNO_QUERY_THROW);
        const Reference<css::sheet::XSpreadsheet> sh(sheets->getByName(ou(sheet)), UNO_QUERY_THROW);
        s.sheet = lap();
        const Reference<css::table::XCell> cell = sh->getCellByPosition(column, row);
        s.cell = lap();
        cell->setValue(value);
        s.value = lap();
        const Reference<css::frame::XController> controller = d->doc->getCurrentController();
        Reference<css::sheet::XSpreadsheetView>(controller, UNO_QUERY_THROW)->setActiveSheet(sh);
        const Reference<css::table::XCellRange> range = sh->getCellRangeByPosition(column, row, column, row);
        Reference<css::view::XSelectionSupplier>(controller, UNO_QUERY_THROW)->select(css::uno::Any(range));
        s.select = lap();
        Reference<css::frame::XStorable>(d->doc, UNO_QUERY_THROW)->store();
        s.store = lap();
    } catch (const css::uno::Exception &) {
    }
    return s;
}
