#pragma once
// Captions of the main toolbar that fit: every button shows its whole
// caption under its icon, in every language, at the window's smallest
// width. A caption too long for its share of the toolbar is broken into
// two lines at a space; where that is not enough, the toolbar's captions
// get a smaller font. When one caption takes two lines, all do (broken
// where they have a space), so that the icons stay in one row.

#include <QToolButton>
#include <vector>

class QToolBar;

class TToolBarButton : public QToolButton {
    Q_OBJECT
public:
    explicit TToolBarButton(QWidget* parent);

    // The caption as drawn: text() in `lines` lines (1 or 2), broken at the
    // space that keeps the longer line shortest.
    QString ShownCaption() const;
    int Lines() const { return FLines; }
    void SetLines(int lines);
    // Whether text() has a space to break it at.
    bool CanBreak() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    int FLines = 1;
};

// Lays out the captions of the toolbar's TToolBarButtons so that the
// toolbar needs at most `width` pixels: the longest captions break first,
// then the font shrinks, down to a size still read with ease.
void FitToolBarCaptions(QToolBar* toolBar, int width);
