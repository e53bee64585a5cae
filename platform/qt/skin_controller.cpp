/*
 * Turns a fixed table of named colour sets into application palettes and tracks which controller
 * applied the current skin. Lookups by name ignore case and fall back to the default entry, so
 * every name yields colours. SetSkinName stores the list's spelling, switches the application to
 * the Fusion style, installs the palette built by SkinPalette and records its controller in a
 * single global pointer, which that controller's destructor clears. Windows then read the content
 * and header colours back through GetSkinColor.
 */
#include "platform/qt/skin_controller.h"

#include <QApplication>
#include <QStyle>
#include <array>
#include <cmath>

namespace tarnex {
namespace {

// One table row: the skin's name and its five colours as RGB values, in the same order as
// TSkinColours.
struct TSkinDef {
  const char* Name;
  QRgb Content, Header, Text, Base, Highlight;
};

// Each skin: content, header, text, base, highlight. Text is readable on
// content, base and the button colour, and content on header (status panes),
// all at a contrast of at least 4.5:1.
constexpr std::array<TSkinDef, 46> kSkins{{
    {"Black", 0x2B2B2B, 0xB8B8B8, 0xF0F0F0, 0x1E1E1E, 0x707070},
    {"Blue", 0xD9E6F5, 0x1F4E8C, 0x10243F, 0xFFFFFF, 0x3A78C8},
    {"Blueprint", 0x1D4E89, 0xD6E4F5, 0xFFFFFF, 0x163D6B, 0x8FB8E8},
    {"Caramel", 0xF3E6D0, 0x7A4A1C, 0x3B2410, 0xFFFBF3, 0xB5762F},
    {"Coffee", 0xE8DCCB, 0x4E3423, 0x2E1E12, 0xFAF5EE, 0x8A5A3B},
    {"Darkroom", 0x2A2A2E, 0xF07A6E, 0xE6E6E6, 0x1F1F22, 0xA8322B},
    {"DarkSide", 0x1F2329, 0x7FA7D6, 0xE8EDF2, 0x16191D, 0x3D6A9E},
    {"DevExpressDarkStyle", 0x333337, 0x6FA8DC, 0xF1F1F1, 0x252526, 0x3E6FA8},
    {"DevExpressStyle", 0xF0F0F0, 0x2B5797, 0x202020, 0xFFFFFF, 0x3C78C3},
    {"Foggy", 0xE4E7EA, 0x55606B, 0x2B3036, 0xF7F8F9, 0x8A97A3},
    {"GlassOceans", 0xDDF0F4, 0x0B5F73, 0x0D2E36, 0xFFFFFF, 0x1E8FA8},
    {"HighContrast", 0x000000, 0xFFFF00, 0xFFFFFF, 0x000000, 0x00FFFF},
    {"iMaginary", 0xEEF0F8, 0x4B4F8C, 0x23254A, 0xFFFFFF, 0x6F74C2},
    {"Lilian", 0xF3ECF4, 0x6E3F74, 0x3A2140, 0xFFFFFF, 0xA067A8},
    {"LiquidSky", 0xDCEFFB, 0x1467A8, 0x0E2A40, 0xFFFFFF, 0x3D9BE0},
    {"LondonLiquidSky", 0xE3EBF1, 0x27445E, 0x1A2733, 0xFFFFFF, 0x4F7FA8},
    {"McSkin", 0xECECEC, 0x2A64A8, 0x1E1E1E, 0xFFFFFF, 0x3A87D8},
    {"Metropolis", 0xFFFFFF, 0x006E7F, 0x1F1F1F, 0xFFFFFF, 0x2AA0B0},
    {"MetropolisDark", 0x262626, 0x36B0C2, 0xEEEEEE, 0x1B1B1B, 0x2A8896},
    {"MoneyTwins", 0xE7EFE3, 0x2E5E2E, 0x1D331D, 0xFFFFFF, 0x4E8F4E},
    {"Office2007Black", 0xE1E3E8, 0x3B3D42, 0x1F2024, 0xFFFFFF, 0xF2B64C},
    {"Office2007Blue", 0xDAE6F4, 0x15428B, 0x15283F, 0xFFFFFF, 0xFFD66B},
    {"Office2007Green", 0xE1EDE0, 0x2F6B3A, 0x1B3320, 0xFFFFFF, 0xF7C95F},
    {"Office2007Pink", 0xF7E3EC, 0x8C2D5A, 0x3F1428, 0xFFFFFF, 0xE88BB3},
    {"Office2007Silver", 0xEDEFF3, 0x4C5563, 0x1F2329, 0xFFFFFF, 0xFFD27A},
    {"Office2010Black", 0xD9D9D9, 0x2E2E2E, 0x1A1A1A, 0xFFFFFF, 0xF5C75A},
    {"Office2010Blue", 0xDFE9F5, 0x1E4E79, 0x15283F, 0xFFFFFF, 0xFCE08A},
    {"Office2010Silver", 0xEEF0F2, 0x626B77, 0x1F2329, 0xFFFFFF, 0xFCE8A6},
    {"Office2013DarkGray", 0xD4D4D4, 0x3B3B3B, 0x1E1E1E, 0xF3F3F3, 0x2B579A},
    {"Office2013LightGray", 0xF0F0F0, 0x5B5B5B, 0x262626, 0xFFFFFF, 0xCDE6F7},
    {"Office2013White", 0xFFFFFF, 0x2B579A, 0x262626, 0xFFFFFF, 0xCDE6F7},
    {"Pumpkin", 0xFCE9D2, 0xA8400C, 0x3E1F05, 0xFFF8EF, 0xE27A22},
    {"Seven", 0xE9F0F8, 0x2E5C8A, 0x1A2633, 0xFFFFFF, 0x99C9EF},
    {"SevenClassic", 0xF0F0F0, 0x0A246A, 0x000000, 0xFFFFFF, 0x316AC5},
    {"Sharp", 0x2F3338, 0xE0E0E0, 0xF2F2F2, 0x24272B, 0x5C88B8},
    {"SharpPlus", 0x30343A, 0xF0A030, 0xF2F2F2, 0x25282D, 0xC97A1E},
    {"Silver", 0xE6E7E9, 0x50545A, 0x1E1F21, 0xFFFFFF, 0x5F6B7A},
    {"Springtime", 0xEEF7E4, 0x3F7A1F, 0x223A12, 0xFFFFFF, 0xF2A7C3},
    {"Stardust", 0x3A3547, 0xD9C36A, 0xF1EEF6, 0x2C2838, 0x7A6BA8},
    {"Summer2008", 0xFFF6D5, 0xA65A00, 0x3A2A00, 0xFFFFFF, 0x3AA7D9},
    {"TheAsphaltWorld", 0x4A4D52, 0xF2C230, 0xF0F0F0, 0x3B3E42, 0x8A8F96},
    {"UserSkin", 0xECEFF1, 0x37474F, 0x212121, 0xFFFFFF, 0x607D8B},
    {"Valentine", 0xFBE4E8, 0xA3153A, 0x4A0A1A, 0xFFFFFF, 0xE0506E},
    {"VS2010", 0xD6DBE9, 0x2B3C59, 0x1B1F2A, 0xFFFFFF, 0xFFF29D},
    {"Whiteprint", 0xFFFFFF, 0x1D4E89, 0x1D3557, 0xFFFFFF, 0xA8C6EA},
    {"Xmas2008Blue", 0xDCE8F7, 0x0F3D7A, 0x0C2342, 0xFFFFFF, 0xC8102E},
}};

// The controller that last applied a skin; it is cleared only when that controller is destroyed.
TSkinController* gActive = nullptr;

// Linear blend in RGB, where t = 0 gives a and t = 1 gives b. For example, Mix(content, header,
// 0.12) is 88% content and 12% header. Alpha is not carried over.
QColor Mix(const QColor& a, const QColor& b, double t) {
  return QColor::fromRgbF(static_cast<float>(a.redF() * (1 - t) + b.redF() * t),
                          static_cast<float>(a.greenF() * (1 - t) + b.greenF() * t),
                          static_cast<float>(a.blueF() * (1 - t) + b.blueF() * t));
}

double Luminance(const QColor& c) {
  // sRGB relative luminance: each channel is linearised, then weighted by the eye's sensitivity to
  // red, green and blue, giving 0 for black and 1 for white.
  auto linear = [](double v) { return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
  return 0.2126 * linear(c.redF()) + 0.7152 * linear(c.greenF()) + 0.0722 * linear(c.blueF());
}

// Black or white, whichever reads better on background.
QColor TextOn(const QColor& background) {
  const double l = Luminance(background);
  // Compares the contrast ratio against white with the ratio against black. For example, l = 0.2
  // gives 1.05/0.25 = 4.2 for white and 0.25/0.05 = 5 for black, so black is chosen; a tie goes to
  // white.
  return 1.05 / (l + 0.05) >= (l + 0.05) / 0.05 ? QColor(Qt::white) : QColor(Qt::black);
}

}  // namespace

const QStringList& TSkinController::SkinNames() {
  // Built once from the table on first use and kept for the rest of the run.
  static const QStringList names = [] {
    QStringList n;
    for (const TSkinDef& s : kSkins) n << QString::fromLatin1(s.Name);
    return n;
  }();
  return names;
}

QString TSkinController::DefaultSkinName() { return SkinNames().at(DefaultSkinIndex); }

int TSkinController::SkinIndex(const QString& name) {
  const QStringList& names = SkinNames();
  // Linear scan; the first match that ignores case gives the position.
  for (int i = 0; i < names.size(); ++i)
    if (QString::compare(names[i], name, Qt::CaseInsensitive) == 0) return i;
  return -1;
}

TSkinColours TSkinController::SkinColours(const QString& name) {
  int i = SkinIndex(name);
  // An unknown name (-1) falls back to DefaultSkinIndex, so the lookup never reads outside the
  // table.
  const TSkinDef& s = kSkins[static_cast<size_t>(i < 0 ? DefaultSkinIndex : i)];
  return TSkinColours{QColor(s.Content), QColor(s.Header), QColor(s.Text), QColor(s.Base), QColor(s.Highlight)};
}

QPalette TSkinController::SkinPalette(const QString& name) {
  const TSkinColours c = SkinColours(name);
  // The button colour is the content colour tinted slightly toward the header, and the bevel roles
  // below are derived from it.
  const QColor button = Mix(c.Content, c.Header, 0.12);
  QPalette p;
  // Active and Inactive get identical colours, so a window looks the same whether or not it has
  // focus.
  for (QPalette::ColorGroup g : {QPalette::Active, QPalette::Inactive}) {
    p.setColor(g, QPalette::Window, c.Content);
    p.setColor(g, QPalette::WindowText, c.Text);
    p.setColor(g, QPalette::Base, c.Base);
    p.setColor(g, QPalette::AlternateBase, Mix(c.Base, c.Header, 0.06));
    p.setColor(g, QPalette::Text, c.Text);
    p.setColor(g, QPalette::PlaceholderText, Mix(c.Text, c.Base, 0.45));
    p.setColor(g, QPalette::Button, button);
    p.setColor(g, QPalette::ButtonText, c.Text);
    // BrightText and HighlightedText come from TextOn rather than from the table, so they stay
    // readable on the header and highlight colours.
    p.setColor(g, QPalette::BrightText, TextOn(c.Header));
    p.setColor(g, QPalette::Highlight, c.Highlight);
    p.setColor(g, QPalette::HighlightedText, TextOn(c.Highlight));
    p.setColor(g, QPalette::ToolTipBase, c.Base);
    p.setColor(g, QPalette::ToolTipText, c.Text);
    p.setColor(g, QPalette::Link, c.Header);
    p.setColor(g, QPalette::LinkVisited, Mix(c.Header, c.Text, 0.3));
    // The bevel shades come from the button colour, so they match it in every skin.
    p.setColor(g, QPalette::Light, button.lighter(150));
    p.setColor(g, QPalette::Midlight, button.lighter(120));
    p.setColor(g, QPalette::Mid, button.darker(130));
    p.setColor(g, QPalette::Dark, button.darker(170));
    p.setColor(g, QPalette::Shadow, button.darker(300));
  }
  // Disabled: the same surfaces, with text faded halfway to its background.
  for (int r = 0; r < QPalette::NColorRoles; ++r) {
    const auto role = static_cast<QPalette::ColorRole>(r);
    // NoRole is not a colour role, so it is skipped.
    if (role == QPalette::NoRole) continue;
    // Disabled starts as a copy of Active for every role; only the text and highlight roles below
    // are then faded.
    p.setColor(QPalette::Disabled, role, p.color(QPalette::Active, role));
  }
  p.setColor(QPalette::Disabled, QPalette::WindowText, Mix(c.Text, c.Content, 0.5));
  p.setColor(QPalette::Disabled, QPalette::ButtonText, Mix(c.Text, button, 0.5));
  p.setColor(QPalette::Disabled, QPalette::Text, Mix(c.Text, c.Base, 0.5));
  p.setColor(QPalette::Disabled, QPalette::Highlight, Mix(c.Highlight, c.Base, 0.5));
  return p;
}

TSkinController* TSkinController::Active() { return gActive; }

TSkinController::TSkinController(QObject* parent) : QObject(parent) {}

TSkinController::~TSkinController() {
  if (gActive == this) gActive = nullptr;
}

void TSkinController::SetSkinName(const QString& name) {
  const int i = SkinIndex(name);
  const QString canonical = SkinNames().at(i < 0 ? DefaultSkinIndex : i);
  // Also counts as a change when another controller was active, so taking over the application
  // emits SkinChanged even for the same skin.
  const bool changed = canonical != FSkinName || gActive != this;
  FSkinName = canonical;
  gActive = this;
  // Without a QApplication, such as under a plain QCoreApplication, the name is still stored and
  // the signal still sent, but no palette is applied.
  if (auto* app = qobject_cast<QApplication*>(QCoreApplication::instance())) {
    // Fusion draws from the palette, and the style is replaced only when a different one is in
    // use.
    if (QString::compare(app->style()->name(), QStringLiteral("fusion"), Qt::CaseInsensitive) != 0)
      QApplication::setStyle(QStringLiteral("Fusion"));
    // The palette is installed on every call, even when the skin did not change.
    QApplication::setPalette(SkinPalette(FSkinName));
  }
  if (changed) emit SkinChanged(FSkinName);
}

QColor TSkinController::GetSkinColor(const QString& colorName) const {
  // With no skin set, callers get an invalid QColor and can keep their own colours.
  if (!HasSkin()) return {};
  const TSkinColours c = SkinColours(FSkinName);
  // Colour names are matched exactly, including case.
  if (colorName == QLatin1String("ContentColor")) return c.Content;
  if (colorName == QLatin1String("HeaderBackgroundColor")) return c.Header;
  return {};
}

}  // namespace tarnex
