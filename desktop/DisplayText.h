#pragma once

#include <QString>
#include <string_view>

// Text from outside (GitHub, gh, the broker) on its way to the screen. It is
// only ever shown as plain text; control and format characters, bidirectional
// overrides among them, are made visible as U+FFFD, as the terminal client
// shows them, so nothing can reorder or hide what a person reads.
namespace zarvopr::desktop::text {

// For one line (cells, labels, titles): line breaks and tabs become spaces.
QString line(std::string_view utf8);
QString line(const QString& text);
// For a block (comments, descriptions): line breaks are kept.
QString block(std::string_view utf8);

// For the body of a notification server that reads markup: the safe text
// with &, < and > escaped.
QString markupEscaped(const QString& text);

// "1 commit", "3 commits": a count with its noun in English.
QString count(qint64 number, const char* one, const char* many);

// An explanation from the shared table as a sentence: capital first letter,
// full stop at the end.
QString sentence(std::string_view explanation);

}  // namespace zarvopr::desktop::text
