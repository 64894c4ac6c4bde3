#include "toolbar_captions.h"

#include <QLayout>
#include <QStyleOptionToolButton>
#include <QStylePainter>
#include <QToolBar>
#include <algorithm>

namespace {

// The smallest font the captions get, in points; the step down to it.
constexpr qreal kSmallestPointSize = 7.0;
constexpr qreal kPointStep = 0.5;

// The caption in one line, or broken in two at the space whose longer
// line is the shortest; a caption without a space stays one line. With
// two lines asked and no break, a second, empty line keeps the height.
QString Broken(const QString& caption, int lines, const QFontMetrics& metrics) {
    if (lines < 2) return caption;
    int best = -1, bestWidth = 0;
    for (int i = caption.indexOf(QLatin1Char(' ')); i > 0; i = caption.indexOf(QLatin1Char(' '), i + 1)) {
        const int width = std::max(metrics.horizontalAdvance(caption.left(i)),
                                   metrics.horizontalAdvance(caption.mid(i + 1)));
        if (best < 0 || width < bestWidth) {
            best = i;
            bestWidth = width;
        }
    }
    return best < 0 ? caption + QLatin1Char('\n')
                    : caption.left(best) + QLatin1Char('\n') + caption.mid(best + 1);
}

std::vector<TToolBarButton*> ButtonsOf(QToolBar* toolBar) {
    std::vector<TToolBarButton*> buttons;
    for (TToolBarButton* button :
         toolBar->findChildren<TToolBarButton*>(QString(), Qt::FindDirectChildrenOnly))
        if (!button->isHidden()) buttons.push_back(button);
    return buttons;
}

int NeededWidth(QToolBar* toolBar) {
    toolBar->layout()->invalidate();
    return toolBar->layout()->sizeHint().width();
}

}  // namespace

TToolBarButton::TToolBarButton(QWidget* parent) : QToolButton(parent) {
    setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    setAutoRaise(true);
}

QString TToolBarButton::ShownCaption() const { return Broken(text(), FLines, fontMetrics()); }

void TToolBarButton::SetLines(int lines) {
    if (lines == FLines) return;
    FLines = lines;
    updateGeometry();
    update();
}

bool TToolBarButton::CanBreak() const { return text().indexOf(QLatin1Char(' ')) > 0; }

// As QToolButton measures itself, with the caption as drawn.
QSize TToolBarButton::sizeHint() const {
    QStyleOptionToolButton option;
    initStyleOption(&option);
    const QFontMetrics metrics = fontMetrics();
    QSize text = metrics.size(Qt::TextShowMnemonic, ShownCaption());
    text.rwidth() += 2 * metrics.horizontalAdvance(QLatin1Char(' '));
    const int width = std::max(option.iconSize.width(), text.width());
    const int height = option.iconSize.height() + 4 + text.height();
    option.rect.setSize(QSize(width, height));
    int extra = 0;
    if (popupMode() == QToolButton::MenuButtonPopup)
        extra = style()->pixelMetric(QStyle::PM_MenuButtonIndicator, &option, this);
    return style()
        ->sizeFromContents(QStyle::CT_ToolButton, &option, QSize(width + extra, height), this)
        .expandedTo(minimumSize());
}

void TToolBarButton::paintEvent(QPaintEvent*) {
    QStylePainter painter(this);
    QStyleOptionToolButton option;
    initStyleOption(&option);
    option.text = ShownCaption();
    painter.drawComplexControl(QStyle::CC_ToolButton, option);
}

void FitToolBarCaptions(QToolBar* toolBar, int width) {
    const std::vector<TToolBarButton*> buttons = ButtonsOf(toolBar);
    const QFont base = toolBar->font();
    // A font sized in pixels keeps its size.
    const qreal largest = base.pointSizeF() > 0 ? base.pointSizeF() : kSmallestPointSize;
    for (qreal points = largest;; points -= kPointStep) {
        QFont font = base;
        if (base.pointSizeF() > 0) font.setPointSizeF(points);
        for (TToolBarButton* button : buttons) {
            button->setFont(font);
            button->SetLines(1);
        }
        // The widest caption that can still break, broken first.
        while (NeededWidth(toolBar) > width) {
            TToolBarButton* widest = nullptr;
            for (TToolBarButton* button : buttons)
                if (button->Lines() == 1 && button->CanBreak() &&
                    (!widest || button->sizeHint().width() > widest->sizeHint().width()))
                    widest = button;
            if (!widest) break;
            widest->SetLines(2);
        }
        if (NeededWidth(toolBar) <= width || points - kPointStep < kSmallestPointSize) break;
    }
    // One row of icons: every caption takes the room of the tallest.
    const bool twoLines =
        std::any_of(buttons.begin(), buttons.end(), [](const TToolBarButton* b) { return b->Lines() == 2; });
    if (twoLines)
        for (TToolBarButton* button : buttons) button->SetLines(2);
}
