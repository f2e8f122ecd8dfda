#include "app/widgets/SyntaxPalette.h"

#include <cmath>

namespace {

// Kept a little above 4.5:1, so that the colour's 8-bit channels cannot
// round it below.
constexpr double kContrast = 4.7;

// WCAG 2's relative luminance.
double Luminance(const QColor& Colour) {
    const auto Linear = [](double C) {
        return C <= 0.04045 ? C / 12.92 : std::pow((C + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * Linear(Colour.redF()) + 0.7152 * Linear(Colour.greenF()) +
           0.0722 * Linear(Colour.blueF());
}

QColor Mix(const QColor& A, const QColor& B, double ShareOfB) {
    const auto Part = [ShareOfB](double X, double Y) { return X + (Y - X) * ShareOfB; };
    return QColor::fromRgbF(static_cast<float>(Part(A.redF(), B.redF())),
                            static_cast<float>(Part(A.greenF(), B.greenF())),
                            static_cast<float>(Part(A.blueF(), B.blueF())));
}

QColor WithLightness(const QColor& Colour, double Lightness) {
    const QColor Hsl = Colour.toHsl();
    return QColor::fromHslF(Hsl.hslHueF(), Hsl.hslSaturationF(), static_cast<float>(Lightness))
        .toRgb();
}

// Colour, moved in lightness away from Base as little as it takes to keep
// kContrast with it; as far as it goes where no lightness does.
QColor Readable(const QColor& Colour, const QColor& Base) {
    if (ContrastRatio(Colour, Base) >= kContrast) return Colour;
    // Below this luminance black would contrast less than white does.
    const bool Darken = Luminance(Base) > 0.179;
    double Near = Colour.toHsl().lightnessF();
    double Far = Darken ? 0.0 : 1.0;
    if (ContrastRatio(WithLightness(Colour, Far), Base) < kContrast)
        return WithLightness(Colour, Far);
    for (int Step = 0; Step < 24; ++Step) {
        const double Middle = (Near + Far) / 2;
        (ContrastRatio(WithLightness(Colour, Middle), Base) >= kContrast ? Far : Near) = Middle;
    }
    return WithLightness(Colour, Far);
}

// A hue of full colour, for blending.
QColor Hue(int Degrees) {
    return QColor::fromHsl(Degrees, 200, 128);
}

} // namespace

double ContrastRatio(const QColor& A, const QColor& B) {
    const double La = Luminance(A), Lb = Luminance(B);
    return (std::max(La, Lb) + 0.05) / (std::min(La, Lb) + 0.05);
}

QColor ReadableHue(const QPalette& Palette, int Degrees) {
    const QColor Base = Palette.color(QPalette::Base);
    return Readable(Mix(Hue(Degrees), Palette.color(QPalette::Text), 0.2), Base);
}

TSyntaxPalette SyntaxPalette(const QPalette& Palette) {
    const QColor Text = Palette.color(QPalette::Text);
    const QColor Base = Palette.color(QPalette::Base);
    // Names take the palette's own link hue, unless its links are grey.
    const QColor Link = Palette.color(QPalette::Link);
    const QColor Names = Link.toHsl().hslSaturation() >= 64 ? Link : Hue(215);
    const auto Role = [&](TSyntaxRole R) -> QColor {
        switch (R) {
        case TSyntaxRole::Plain:
            return Text;
        case TSyntaxRole::Key:
        case TSyntaxRole::Tag:
            return Mix(Names, Text, 0.2);
        case TSyntaxRole::String:
        case TSyntaxRole::AttributeValue:
            return Mix(Hue(130), Text, 0.2);
        case TSyntaxRole::Number:
        case TSyntaxRole::AttributeName:
            return Mix(Hue(25), Text, 0.2);
        case TSyntaxRole::Literal:
        case TSyntaxRole::Entity:
            return Mix(Hue(285), Text, 0.2);
        case TSyntaxRole::Comment:
            return Mix(Text, Base, 0.4);
        }
        return Text;
    };
    TSyntaxPalette Colours;
    for (int I = 0; I < kSyntaxRoleCount; ++I) {
        const auto R = static_cast<TSyntaxRole>(I);
        Colours[static_cast<std::size_t>(I)] =
            R == TSyntaxRole::Plain ? Text : Readable(Role(R), Base);
    }
    return Colours;
}
