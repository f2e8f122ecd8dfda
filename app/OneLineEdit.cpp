#include "app/OneLineEdit.h"

#include <QLineEdit>
#include <QValidator>

#include <algorithm>
#include <limits>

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

// Only CR and LF end a line, in the edits as in the settings file.
bool IsLineBreak(QChar C) {
    return C == u'\n' || C == u'\r';
}

} // namespace

QString FirstLine(const QString& Text) {
    const auto Break = std::find_if(Text.begin(), Text.end(), IsLineBreak);
    return Text.left(Break - Text.begin());
}

void KeepFirstLine(QLineEdit& Edit) {
    // A line edit cuts silently at 32767 characters unless told otherwise.
    Edit.setMaxLength(std::numeric_limits<int>::max());
    Edit.setValidator(new TFirstLineValidator(&Edit));
    // Text set before the validator came is cut now.
    Edit.setText(Edit.text());
}
