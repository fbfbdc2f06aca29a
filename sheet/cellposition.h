#pragma once

#include <QString>

// Cell addresses such as "A1" and their movement. Directions: 0 up, 1 down, 2 left, 3 right.

// Splits at the first digit found from the second character on; letters is empty and
// digits the whole address when there is none.
void split_position(const QString &address, QString &letters, QString &digits);

// The check of an entered initial position, applied to its upper-case form.
bool is_valid_position(const QString &upper);

// Moves position one step in direction, in place.
void step_position(QString &position, int direction);
