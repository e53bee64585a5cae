/*
 * Exercises TSkinController: the fixed list of skin names and its default, per-skin colours and
 * palettes that must reach a 4.5:1 contrast ratio and differ from each other, applying a skin by
 * name with fallback, and the single active controller. Applying a skin changes the application's
 * palette and style and emits SkinChanged only when the skin shown actually changes.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QSet>
#include <QSignalSpy>
#include <QStyle>
#include <cmath>

#include "platform/qt/skin_controller.h"

namespace tarnex {
namespace {

// Relative luminance of an sRGB colour: each channel from 0 to 1 is made linear (values up to
// 0.04045 are divided by 12.92) and the three are weighted, green most.
double Luminance(const QColor& c) {
  auto linear = [](double v) { return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
  return 0.2126 * linear(c.redF()) + 0.7152 * linear(c.greenF()) + 0.0722 * linear(c.blueF());
}

// Contrast ratio from 1 to 21: white on black gives (1 + 0.05) / (0 + 0.05) = 21; 4.5 is the
// threshold the tests use for readable text.
double Contrast(const QColor& a, const QColor& b) {
  const double la = Luminance(a), lb = Luminance(b);
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

TEST(SkinNames, ListOrderAndDefault) {
  const QStringList expected = {
      "Black", "Blue", "Blueprint", "Caramel", "Coffee", "Darkroom", "DarkSide", "DevExpressDarkStyle",
      "DevExpressStyle", "Foggy", "GlassOceans", "HighContrast", "iMaginary", "Lilian", "LiquidSky",
      "LondonLiquidSky", "McSkin", "Metropolis", "MetropolisDark", "MoneyTwins", "Office2007Black",
      "Office2007Blue", "Office2007Green", "Office2007Pink", "Office2007Silver", "Office2010Black",
      "Office2010Blue", "Office2010Silver", "Office2013DarkGray", "Office2013LightGray", "Office2013White",
      "Pumpkin", "Seven", "SevenClassic", "Sharp", "SharpPlus", "Silver", "Springtime", "Stardust",
      "Summer2008", "TheAsphaltWorld", "UserSkin", "Valentine", "VS2010", "Whiteprint", "Xmas2008Blue"};
  // The list is in alphabetical order ignoring case, so "iMaginary" sits between "HighContrast"
  // and "Lilian".
  EXPECT_EQ(TSkinController::SkinNames(), expected);
  EXPECT_EQ(TSkinController::DefaultSkinName(), "Caramel");
  // Lookup ignores case; "Caramel" is the fourth name, index 3, and an unknown name gives -1.
  EXPECT_EQ(TSkinController::SkinIndex("caramel"), 3);
  EXPECT_EQ(TSkinController::SkinIndex("Nonesuch"), -1);
}

// Every skin must give a readable UI and be told apart from the others.
TEST(SkinPalettes, ReadableAndDistinct) {
  // A set of content and header pairs: as many entries as skins means no two skins share both
  // colours.
  QSet<QPair<QRgb, QRgb>> pairs;
  for (const QString& name : TSkinController::SkinNames()) {
    SCOPED_TRACE(name.toStdString());
    const TSkinColours c = TSkinController::SkinColours(name);
    const QPalette p = TSkinController::SkinPalette(name);
    EXPECT_EQ(p.color(QPalette::Window), c.Content);
    EXPECT_GE(Contrast(p.color(QPalette::WindowText), p.color(QPalette::Window)), 4.5);
    EXPECT_GE(Contrast(p.color(QPalette::Text), p.color(QPalette::Base)), 4.5);
    EXPECT_GE(Contrast(p.color(QPalette::ButtonText), p.color(QPalette::Button)), 4.5);
    EXPECT_GE(Contrast(p.color(QPalette::HighlightedText), p.color(QPalette::Highlight)), 4.5);
    EXPECT_GE(Contrast(p.color(QPalette::ToolTipText), p.color(QPalette::ToolTipBase)), 4.5);
    // Status panes show content-coloured text on the header colour.
    EXPECT_GE(Contrast(c.Content, c.Header), 4.5);
    // Disabled text must look different from enabled text.
    EXPECT_NE(p.color(QPalette::Disabled, QPalette::WindowText), p.color(QPalette::Active, QPalette::WindowText));
    pairs.insert({c.Content.rgb(), c.Header.rgb()});
  }
  EXPECT_EQ(pairs.size(), TSkinController::SkinNames().size());
}

TEST(SkinController, AppliesByNameWithFallback) {
  TSkinController skin;
  // Before any SetSkinName there is no skin, and colour lookups return an invalid QColor.
  EXPECT_FALSE(skin.HasSkin());
  EXPECT_FALSE(skin.GetSkinColor("ContentColor").isValid());
  QSignalSpy changed(&skin, &TSkinController::SkinChanged);

  struct Case {
    const char* Asked;
    const char* Applied;
  } cases[] = {{"Pumpkin", "Pumpkin"}, {"office2013white", "Office2013White"}, {"NoSuchSkin", "Caramel"}, {"", "Caramel"}};
  for (const Case& c : cases) {
    skin.SetSkinName(c.Asked);
    EXPECT_EQ(skin.GetSkinName(), c.Applied) << c.Asked;
    const TSkinColours colours = TSkinController::SkinColours(c.Applied);
    EXPECT_EQ(skin.GetSkinColor("ContentColor"), colours.Content) << c.Asked;
    EXPECT_EQ(skin.GetSkinColor("HeaderBackgroundColor"), colours.Header) << c.Asked;
    EXPECT_EQ(QApplication::palette().color(QPalette::Window), colours.Content) << c.Asked;
    EXPECT_EQ(QApplication::palette().color(QPalette::Base), colours.Base) << c.Asked;
  }
  // Only the colour names the controller knows give a valid colour.
  EXPECT_FALSE(skin.GetSkinColor("TextColor").isValid());
  // Setting the skin that is already shown repaints nothing.
  EXPECT_EQ(changed.size(), 3);
  EXPECT_EQ(changed.at(2).at(0).toString(), "Caramel");
  EXPECT_EQ(QApplication::style()->name().toLower(), "fusion");
  EXPECT_EQ(TSkinController::Active(), &skin);
}

TEST(SkinController, ActiveIsTheLastAppliedAndClearedOnDestruction) {
  TSkinController first;
  first.SetSkinName("Black");
  {
    // A controller that has not applied a skin does not become active; destroying the active one
    // leaves none rather than returning to the first.
    TSkinController second;
    EXPECT_EQ(TSkinController::Active(), &first);
    second.SetSkinName("Blue");
    EXPECT_EQ(TSkinController::Active(), &second);
  }
  EXPECT_EQ(TSkinController::Active(), nullptr);
}

}  // namespace
}  // namespace tarnex
