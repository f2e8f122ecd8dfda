#include "app/OneLineEdit.h"

#include <QLineEdit>
#include <QValidator>

#include <algorithm>

namespace {

// A validator may change the text it is shown; the edit then takes the
// changed text. It runs for every change, setText included.
class TFirstLineValidator : public QValidator {
public:
    using QValidator::QValidator;

    State validate(QString& Input, int& Pos) const override {
        const QString Line = FirstLine(Input);
        if (Line.size() != Input.size()) {
            Input = Line;
            Pos = std::min(Pos, static_cast<int>(Line.size()));
        }
        return Acceptable;
    }
};

bool IsLineBreak(QChar C) {
    switch (C.unicode()) {
    case u'\n':
    case u'\r':
    case u'\v':
    case u'\f':
    case 0x0085:
    case 0x2028:
    case 0x2029:
        return true;
    default:
        return false;
    }
}

} // namespace

QString FirstLine(const QString& Text) {
    const auto Break = std::find_if(Text.begin(), Text.end(), IsLineBreak);
    return Text.left(Break - Text.begin());
}

void KeepFirstLine(QLineEdit& Edit) {
    Edit.setValidator(new TFirstLineValidator(&Edit));
    // Text set before the validator came is cut now.
    Edit.setText(Edit.text());
}
