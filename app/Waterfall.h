#pragma once
// The Last request window's waterfall: the exchange's phases as bars on
// one time axis (see app/WaterfallLayout.h), painted from the palette with
// sizes from the font, each phase named beside its bar and its duration
// written after it, so that neither the colours nor the patterns alone
// carry the meaning. Screen readers get the same facts as its accessible
// description. It follows the exchange while it runs.
#include "app/WaterfallLayout.h"

#include <QColor>
#include <QScrollArea>
#include <QWidget>

#include <memory>

class QTimer;

// The colour and the fill of a phase's bar: a colour of a set that
// colour-blind eyes still tell apart, and for a connect attempt that
// lost, or a phase that did not finish, a pattern as well.
QColor WaterfallColour(TWaterfallPhase Phase);
Qt::BrushStyle WaterfallPattern(const TWaterfallBar& Bar);

class TWaterfallView : public QWidget {
    Q_OBJECT
public:
    explicit TWaterfallView(QWidget* Parent = nullptr);

    // Shows Exchange as it stands now (none: nothing).
    void Show(std::shared_ptr<const TExchange> Exchange);
    const TWaterfall& Waterfall() const { return Current; }
    // Where everything goes at the widget's width and font.
    TWaterfallLayout Layout() const;
    // The height the rows need.
    int ContentHeight() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

signals:
    // The rows' height changed.
    void HeightChanged();

protected:
    void paintEvent(QPaintEvent* Event) override;
    void changeEvent(QEvent* Event) override;

private:
    // Reads the exchange again; Words also renews the accessible
    // description, which a running exchange's ticks leave alone so that a
    // screen reader is not told every tick.
    void Read(bool Words);

    std::shared_ptr<const TExchange> Shown;
    TWaterfall Current;
    int Height = 0;
    // While the exchange runs, the phase under way grows on its own.
    QTimer* Tick = nullptr;
};

// The waterfall in a frameless area as tall as its rows, which scrolls
// only where the window has too little room for a long redirect chain.
class TWaterfallPane : public QScrollArea {
    Q_OBJECT
public:
    explicit TWaterfallPane(QWidget* Parent = nullptr);
    TWaterfallView* View = nullptr;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

private:
    void Fit();
};
