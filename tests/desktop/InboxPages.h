#pragma once

#include <QByteArray>

// Small inbox pages written as the broker writes them, for the model tests.
// (Kept out of the test sources: moc misreads some raw strings.)
namespace zarvopr::desktop::testing::pages {

// A page of one row, o/r #1, with `members` added to the row.
QByteArray pageWith(const QByteArray& members);

// One check per state and one of a state this client does not know.
extern const QByteArray kManyChecks;
// A right-to-left override, an escape sequence, a line break and markup in
// the title; a bidirectional isolate in the author.
extern const QByteArray kHostileText;

}  // namespace zarvopr::desktop::testing::pages
