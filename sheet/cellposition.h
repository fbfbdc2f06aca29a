#pragma once

#include <QString>

#include <functional>

// Cell addresses such as "A1" and their movement. Directions: 0 up, 1 down, 2 left, 3 right.

// The grid of every workbook the program writes: columns A..XFD, rows 1..1048576.
constexpr int sheet_columns = 16384;
constexpr int sheet_rows = 1048576;

// Splits at the first digit found from the second character on; letters is empty and
// digits the whole address when there is none.
void split_position(const QString &address, QString &letters, QString &digits);

// The check of an entered initial position, applied to its upper-case form: one to three
// letters and a row number (leading zeros allowed) naming a cell of the grid above.
bool is_valid_position(const QString &upper);

// Moves position one step in direction, in place. Never fails: "up" on row 1 and "left"
// on column A stay put, "right" and "down" run past the grid.
void step_position(QString &position, int direction);

// The same step, for a caller that must not write past the grid: false, with position
// unchanged, when the next cell would not be on the sheet (or position is not on it, or
// the direction is none of the four).
bool step_position_checked(QString &position, int direction);

// Where a run that goes on after what a sheet already holds writes first: the first cell
// from start on, walking in direction, that filled() reports empty (start itself when it
// is). Empty text when every cell up to the edge of the sheet is filled, or start is not
// on the sheet. The walk never leaves the grid, so it ends.
// Whether cell is start or lies beyond it, walking from start in direction (same column
// for up and down, same row for left and right); false when either is off the sheet.
bool position_on_path(const QString &start, int direction, const QString &cell);

QString first_empty_position(const QString &start, int direction,
                             const std::function<bool(const QString &cell)> &filled);

// Where the paths of two rows on one sheet meet: each runs from its start cell in its
// direction to the edge of the sheet. The shared cell a's readings reach first; empty text
// when the paths never meet (or a start is not on the sheet).
QString first_shared_cell(const QString &start_a, int direction_a, const QString &start_b, int direction_b);
