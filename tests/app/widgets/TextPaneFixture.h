#pragma once
// The text pane's test fixture: a real pane in a window shown offscreen,
// with helpers that find a line's and a column's pixels in the pane's own
// grid, drive it with real mouse and key events, and read the clipboard.
#include "app/widgets/TextPane.h"

#include <QApplication>
#include <QClipboard>
#include <QImage>
#include <QLineEdit>
#include <QScrollBar>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

class TextPaneTest : public ::testing::Test {
protected:
    void SetUp() override {
        Window = std::make_unique<QWidget>();
        auto* Layout = new QVBoxLayout(Window.get());
        Other = new QLineEdit(Window.get());
        Layout->addWidget(Other);
        Pane = new TTextPane(Window.get());
        Pane->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
        Pane->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
        QFont Font;
        Font.setPixelSize(13);
        Pane->setFont(Font);
        Layout->addWidget(Pane);
        Window->resize(420, 260);
        Window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(Window.get()));
        QGuiApplication::clipboard()->clear();
    }

    QWidget* View() const { return Pane->viewport(); }
    QScrollBar* Vertical() const { return Pane->verticalScrollBar(); }
    QScrollBar* Horizontal() const { return Pane->horizontalScrollBar(); }

    // The viewport point inside the cell of a column of a line, just right
    // of the boundary before it, so that a click there lands on that
    // boundary.
    QPoint At(int64_t Line, int64_t Column) const {
        const double X = TTextPane::kMargin +
                         static_cast<double>(Column - Horizontal()->value()) * Pane->ColumnWidth();
        const int64_t Y = TTextPane::kMargin + (Line - Vertical()->value()) * Pane->LineHeight() +
                          Pane->LineHeight() / 2;
        return QPoint(static_cast<int>(X) + 1, static_cast<int>(Y));
    }

    // How many whole lines and columns the viewport shows.
    int Rows() const { return (View()->height() - TTextPane::kMargin) / Pane->LineHeight(); }
    int Columns() const {
        return static_cast<int>((View()->width() - TTextPane::kMargin) / Pane->ColumnWidth());
    }

    void Drag(QPoint From, QPoint To) {
        QTest::mousePress(View(), Qt::LeftButton, {}, From);
        QTest::mouseMove(View(), To);
        QTest::mouseRelease(View(), Qt::LeftButton, {}, To);
    }

    void Key(Qt::Key K, Qt::KeyboardModifiers Modifiers = {}) {
        QTest::keyClick(Pane, K, Modifiers);
    }

    std::string Clipboard() const {
        const QString Text = QGuiApplication::clipboard()->text();
        const QByteArray Bytes = Text.toLatin1();
        return std::string(Bytes.constData(), static_cast<std::size_t>(Bytes.size()));
    }

    std::vector<std::string> Lines() const {
        std::vector<std::string> Out;
        for (int64_t I = 0; I < Pane->LineCount(); ++I)
            Out.emplace_back(Pane->Line(I));
        return Out;
    }

    // Whether any pixel of the viewport's image has Colour.
    static bool HasColour(const QImage& Image, QColor Colour) {
        const QImage Rgb = Image.convertToFormat(QImage::Format_RGB32);
        for (int Y = 0; Y < Rgb.height(); ++Y)
            for (int X = 0; X < Rgb.width(); ++X)
                if (QColor(Rgb.pixel(X, Y)) == Colour) return true;
        return false;
    }
    // Whether the image shows anything but the base colour: some text.
    static bool ShowsText(const QImage& Image, QColor Base) {
        const QImage Rgb = Image.convertToFormat(QImage::Format_RGB32);
        for (int Y = 0; Y < Rgb.height(); ++Y)
            for (int X = 0; X < Rgb.width(); ++X)
                if (QColor(Rgb.pixel(X, Y)) != Base) return true;
        return false;
    }
    QImage Shot() const { return View()->grab().toImage(); }

    std::unique_ptr<QWidget> Window;
    QLineEdit* Other = nullptr;
    TTextPane* Pane = nullptr;
};
