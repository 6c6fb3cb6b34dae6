// Text labels: GDI text recoloured to hard edges, Chinese drawn as glyphs, and the label's
// size following its text.
#include "ui/widgets.h"

#include <gtest/gtest.h>

#include <set>

using namespace Zindle;

namespace {

// Collects the pixels row by row from the top, so two renders compare equal exactly when their
// pictures do.
std::vector<uint32_t> pixelsOf(const BitmapRef &bitmap)
{
    std::vector<uint32_t> pixels;
    for (int y = 0; y < bitmap.height(); ++y)
        for (int x = 0; x < bitmap.width(); ++x)
            pixels.push_back(bitmap->pixelFromTop(x, y));
    return pixels;
}

TEST(LabelText, HasNoPartlyTransparentPixels)
{
    // The third colour has alpha 0x80, so even a half-transparent colour must appear exactly,
    // never blended toward the background.
    for (uint32_t colour : {0xFFFFFFFFu, 0xFF00A0F0u, 0x80402010u}) {
        BitmapRef text = renderLabelText(QStringLiteral("正在下载 Zindle 49%"), colour);
        ASSERT_GT(text.width(), text.height());
        std::set<uint32_t> values;
        size_t coloured = 0;
        for (uint32_t p : pixelsOf(text)) {
            values.insert(p);
            coloured += p == colour;
        }
        for (uint32_t v : values)
            EXPECT_TRUE(v == 0 || v == colour) << std::hex << v;
        // These bounds rule out both a blank image and a solidly filled one: more than 40 coloured
        // pixels, but fewer than half of all pixels.
        EXPECT_GT(coloured, size_t(40));
        EXPECT_LT(coloured, size_t(text.width()) * text.height() / 2);
    }
}

TEST(LabelText, DrawsDifferentChineseCharactersDifferently)
{
    // A font without these characters would draw the same box for each of them.
    const QString characters = QStringLiteral("安装卸载秒开黑");
    std::set<std::vector<uint32_t>> shapes;
    for (QChar c : characters) {
        BitmapRef glyph = renderLabelText(QString(c), 0xFFFFFFFF);
        ASSERT_GT(glyph.width(), 0);
        // Wide characters: about as wide as they are tall, not the half-width of a missing glyph.
        EXPECT_GE(glyph.width() * 10, glyph.height() * 7) << c.unicode();
        shapes.insert(pixelsOf(glyph));
    }
    // The set holds each distinct picture once, so its size equals the character count only when
    // no two characters render alike.
    EXPECT_EQ(shapes.size(), size_t(characters.size()));
}

TEST(TextLabel, EmptyTextDrawsNothingAndTextSizesTheLabel)
{
    // By the expectations, the first argument sets the label's visibility and the next two its
    // left and top. With no text, the rectangle is empty at that point.
    TextLabel label(true, 30, 295);
    EXPECT_FALSE(label.flags.hitTestable);
    EXPECT_TRUE(label.flags.visible);
    EXPECT_FALSE(label.image().hasPixels());
    EXPECT_EQ(label.rect().left, 30);
    EXPECT_EQ(label.rect().top, 295);
    EXPECT_EQ(label.rect().right, 30);
    EXPECT_EQ(label.rect().bottom, 295);

    label.setText(QStringLiteral("检查版本"));
    ASSERT_TRUE(label.image().hasPixels());
    EXPECT_EQ(label.rect().left, 30);
    EXPECT_EQ(label.rect().top, 295);
    // The rectangle grows right and down from the fixed corner to exactly the size of the rendered
    // image.
    EXPECT_EQ(label.rect().right - label.rect().left, label.image().width());
    EXPECT_EQ(label.rect().bottom - label.rect().top, label.image().height());
    const int shortWidth = label.image().width();

    label.setText(QStringLiteral("检查版本 检查版本"));
    EXPECT_GT(label.rect().right - label.rect().left, shortWidth);
    EXPECT_EQ(label.rect().left, 30);

    // Clearing the text collapses the width back to zero at the same left edge.
    label.setText(QString());
    EXPECT_FALSE(label.image().hasPixels());
    EXPECT_EQ(label.rect().right, 30);
}

TEST(TextLabel, UsesItsColourWord)
{
    TextLabel label(false, 0, 0);
    EXPECT_FALSE(label.flags.visible);
    EXPECT_EQ(label.colour(), 0xFFFFFFFFu);
    label.setColour(0xFF123456);
    label.setText(QStringLiteral("99%"));
    std::set<uint32_t> values;
    for (uint32_t p : pixelsOf(label.image()))
        values.insert(p);
    // The label renders with the colour it was given, so only transparent pixels and that colour
    // appear.
    EXPECT_EQ(values, (std::set<uint32_t>{0u, 0xFF123456u}));
}

} // namespace
