#include "DisplayText.h"

#include "TerminalText.h"

namespace zarvopr::desktop::text {

namespace {

QString fromUtf8(const std::string& text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

}  // namespace

QString line(std::string_view utf8) { return fromUtf8(client::terminal::singleLine(utf8)); }

QString line(const QString& text) {
  QByteArray utf8 = text.toUtf8();
  return line(std::string_view(utf8.constData(), static_cast<size_t>(utf8.size())));
}

QString block(std::string_view utf8) { return fromUtf8(client::terminal::multiLine(utf8)); }

QString markupEscaped(const QString& text) { return text.toHtmlEscaped(); }

QString count(qint64 number, const char* one, const char* many) {
  return QStringLiteral("%L1 %2").arg(number).arg(QLatin1String(number == 1 ? one : many));
}

QString sentence(std::string_view explanation) {
  QString out = line(explanation);
  if (out.isEmpty()) return out;
  out[0] = out[0].toUpper();
  if (!out.endsWith('.') && !out.endsWith('?') && !out.endsWith('!')) out += '.';
  return out;
}

}  // namespace zarvopr::desktop::text
