#include "TimelineDelegate.h"

#include <QAbstractItemView>
#include <QPainter>
#include <QTextLayout>

#include "TimelineModel.h"

namespace zarvopr::desktop {

namespace {

constexpr int kPadding = 6;
// Between an event's headline and its text.
constexpr int kGap = kPadding / 2;

QFont bold(QFont font) {
  font.setBold(true);
  return font;
}

QString body(const QModelIndex& index) {
  QString all = index.data(Qt::DisplayRole).toString();
  QString headline = index.data(TimelineModel::HeadlineRole).toString();
  return all.size() > headline.size() ? all.mid(headline.size() + 1) : QString();
}

// Plain text wrapped at word boundaries, and inside a word (a long link)
// only where nothing else fits. Paints when `painter` is given; answers the
// height either way.
int flow(const QString& text, const QFont& font, int width, QPainter* painter, QPointF at) {
  int height = 0;
  QFontMetricsF metrics(font);
  for (const QString& paragraph : text.split('\n')) {
    QTextLayout layout(paragraph, font);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    double y = 0;
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
      line.setLineWidth(width);
      line.setPosition(QPointF(0, y));
      y += line.height();
    }
    layout.endLayout();
    if (paragraph.isEmpty()) y = metrics.height();
    if (painter != nullptr) layout.draw(painter, at + QPointF(0, height));
    height += static_cast<int>(std::ceil(y));
  }
  return height;
}

}  // namespace

QSize TimelineDelegate::sizeHint(const QStyleOptionViewItem& option,
                                 const QModelIndex& index) const {
  const auto* view = qobject_cast<const QAbstractItemView*>(option.widget);
  int width = view ? view->viewport()->width() : option.rect.width();
  int inner = std::max(40, width - 2 * kPadding);
  int height = kPadding +
               flow(index.data(TimelineModel::HeadlineRole).toString(), bold(option.font), inner,
                    nullptr, {}) +
               kPadding;
  QString text = body(index);
  if (!text.isEmpty()) height += flow(text, option.font, inner, nullptr, {}) + kGap;
  return {width, height};
}

void TimelineDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                             const QModelIndex& index) const {
  QStyleOptionViewItem background = option;
  initStyleOption(&background, index);
  background.text.clear();
  const QWidget* widget = option.widget;
  if (QStyle* style = widget ? widget->style() : nullptr) {
    style->drawControl(QStyle::CE_ItemViewItem, &background, painter, widget);
  }
  painter->save();
  bool selected = option.state & QStyle::State_Selected;
  painter->setPen(option.palette.color(selected ? QPalette::HighlightedText : QPalette::Text));
  int inner = std::max(40, option.rect.width() - 2 * kPadding);
  QPointF at(option.rect.left() + kPadding, option.rect.top() + kPadding);
  int headline = flow(index.data(TimelineModel::HeadlineRole).toString(), bold(option.font), inner,
                      painter, at);
  QString text = body(index);
  if (!text.isEmpty()) {
    flow(text, option.font, inner, painter, at + QPointF(0, headline + kGap));
  }
  painter->restore();
}

}  // namespace zarvopr::desktop
