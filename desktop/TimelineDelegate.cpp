#include "TimelineDelegate.h"

#include <QAbstractItemView>
#include <QPainter>

#include "TimelineModel.h"

namespace zarvopr::desktop {

namespace {

constexpr int kPadding = 6;
constexpr int kFlags = Qt::TextWordWrap | Qt::TextWrapAnywhere;

QFont bold(QFont font) {
  font.setBold(true);
  return font;
}

QString body(const QModelIndex& index) {
  QString all = index.data(Qt::DisplayRole).toString();
  QString headline = index.data(TimelineModel::HeadlineRole).toString();
  return all.size() > headline.size() ? all.mid(headline.size() + 1) : QString();
}

}  // namespace

TimelineDelegate::Parts TimelineDelegate::layout(const QStyleOptionViewItem& option,
                                                 const QModelIndex& index, int width) const {
  int inner = std::max(40, width - 2 * kPadding);
  QFontMetrics strong(bold(option.font));
  QFontMetrics plain(option.font);
  Parts parts;
  parts.headline = strong.boundingRect(QRect(0, 0, inner, 100000), kFlags,
                                       index.data(TimelineModel::HeadlineRole).toString());
  QString text = body(index);
  if (!text.isEmpty()) parts.body = plain.boundingRect(QRect(0, 0, inner, 100000), kFlags, text);
  return parts;
}

QSize TimelineDelegate::sizeHint(const QStyleOptionViewItem& option,
                                 const QModelIndex& index) const {
  const auto* view = qobject_cast<const QAbstractItemView*>(option.widget);
  int width = view ? view->viewport()->width() : option.rect.width();
  Parts parts = layout(option, index, width);
  int height = kPadding + parts.headline.height() + kPadding;
  if (!parts.body.isEmpty()) height += parts.body.height() + kPadding / 2;
  return {width, height};
}

void TimelineDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                             const QModelIndex& index) const {
  QStyleOptionViewItem background = option;
  initStyleOption(&background, index);
  background.text.clear();
  const QWidget* widget = option.widget;
  QStyle* style = widget ? widget->style() : nullptr;
  if (style) style->drawControl(QStyle::CE_ItemViewItem, &background, painter, widget);
  Parts parts = layout(option, index, option.rect.width());
  painter->save();
  bool selected = option.state & QStyle::State_Selected;
  painter->setPen(option.palette.color(selected ? QPalette::HighlightedText : QPalette::Text));
  QRect headline =
      parts.headline.translated(option.rect.left() + kPadding, option.rect.top() + kPadding);
  painter->setFont(bold(option.font));
  painter->drawText(headline.adjusted(0, 0, 1, 1), kFlags,
                    index.data(TimelineModel::HeadlineRole).toString());
  if (!parts.body.isEmpty()) {
    QRect text =
        parts.body.translated(option.rect.left() + kPadding, headline.bottom() + kPadding / 2);
    painter->setFont(option.font);
    painter->drawText(text.adjusted(0, 0, 1, 1), kFlags, body(index));
  }
  painter->restore();
}

}  // namespace zarvopr::desktop
