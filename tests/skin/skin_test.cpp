// The skinned controls' arithmetic, shared by the Qt and the Win32 windows: shading
// palettes, tints, grey levels, shading pixels and noise, the embossed disabled look,
// and the progress bar's filled width and percentage.
#include "skin/skin_math.h"

#include <gtest/gtest.h>

#include <climits>
#include <set>
#include <vector>

namespace tessaly::skin {
namespace {

TEST(ShadePalette, RunsFromShadowThroughFaceToHighlight) {
  // highlight (255,255,255), face (0,0,0), shadow (100,50,10)
  const ShadePalette palette =
      BuildShadePalette(MakeSkinRgb(255, 255, 255), MakeSkinRgb(0, 0, 0), MakeSkinRgb(100, 50, 10));
  const struct {
    size_t index;
    SkinRgb expected;
  } cases[] = {
      {0, MakeSkinRgb(100, 50, 10)},  // the shadow
      {32, MakeSkinRgb(75, 37, 7)},   // integer division truncates
      {128, MakeSkinRgb(1, 1, 1)},    // written twice; the second value is kept
      {192, MakeSkinRgb(129, 129, 129)}, {255, MakeSkinRgb(255, 255, 255)},  // the highlight
  };
  for (const auto& c : cases)
    EXPECT_EQ(palette[c.index], c.expected) << c.index;
}

TEST(Tint, MovesEachChannelTowardsTheColour) {
  const struct {
    SkinRgb entry;
    int percent;
    SkinRgb colour;
    SkinRgb expected;
  } cases[] = {
      {MakeSkinRgb(200, 100, 0), 5, kShadeTintColour, MakeSkinRgb(192, 97, 12)},
      {MakeSkinRgb(10, 20, 30), 20, MakeSkinRgb(255, 255, 255), MakeSkinRgb(59, 67, 75)},
      {MakeSkinRgb(10, 20, 30), 150, MakeSkinRgb(1, 2, 3), MakeSkinRgb(1, 2, 3)},     // clamped
      {MakeSkinRgb(10, 20, 30), -10, MakeSkinRgb(1, 2, 3), MakeSkinRgb(10, 20, 30)},  // clamped
  };
  for (const auto& c : cases)
    EXPECT_EQ(TintColour(c.entry, c.percent, c.colour), c.expected) << c.percent;
}

TEST(GreyLevel, WeighsTheChannelsAndTruncates) {
  const struct {
    int red, green, blue, grey;
  } cases[] = {{0, 0, 0, 0},     {255, 255, 255, 255}, {255, 0, 0, 76},
               {0, 255, 0, 149}, {0, 0, 255, 29},      {0, 72, 24, 44}};
  for (const auto& c : cases)
    EXPECT_EQ(GreyLevel(c.red, c.green, c.blue), c.grey)
        << c.red << " " << c.green << " " << c.blue;
}

TEST(Shading, BaseValuesPixelsAndNoise) {
  EXPECT_EQ(ShadeBaseValue(0, 28), 0);
  EXPECT_EQ(ShadeBaseValue(27, 28), 230);
  EXPECT_EQ(ShadeBaseValue(0, 1), 0);
  EXPECT_EQ(ShadeBaseValue(5, 0), 0);
  EXPECT_EQ(ShadePixel(230, 0), 230);
  EXPECT_EQ(ShadePixel(230, 2046), 230);
  EXPECT_EQ(ShadePixel(230, 2047), 231);
  EXPECT_EQ(ShadePixel(238, 32767), 254);
  ShadeNoise a;
  ShadeNoise b;
  std::set<int> seen;
  for (int i = 0; i < 1000; ++i) {
    const int v = a.Next();
    ASSERT_TRUE(v >= 0 && v <= 32767);
    EXPECT_EQ(b.Next(), v);  // unseeded: the same at every start
    seen.insert(v);
  }
  EXPECT_GT(seen.size(), 900u);
}

TEST(GreyedPixel, GreysColoursKeepsAlphaAndBlack) {
  const struct {
    SkinRgb pixel, expected;
  } cases[] = {
      {0xFF000000u, 0xFF000000u},  // black stays black
      {0x00000000u, 0x00000000u},  // and so does transparent black
      {0xFFFF0000u, 0xFF4C4C4Cu},  // red: 76
      {0x8000FF00u, 0x80959595u},  // green: 149, half alpha kept
      {0x00FFFFFFu, 0x00FFFFFFu},  // white stays white, alpha 0 kept
  };
  for (const auto& c : cases)
    EXPECT_EQ(GreyedPixel(c.pixel), c.expected) << std::hex << c.pixel;
}

// Both fronts draw these: the tinted palette, the hover palette made from it, and the
// noisy indices in the order the noise is drawn (bottom row first, left to right).
TEST(ButtonShades, PalettesAndIndices) {
  const SkinRgb white = MakeSkinRgb(255, 255, 255);
  const ButtonShades shades =
      BuildButtonShades(3, 2, white, MakeSkinRgb(0, 0, 0), MakeSkinRgb(100, 50, 10));
  EXPECT_EQ(shades.normal[0], MakeSkinRgb(97, 50, 22));  // the shadow, 5% towards blue
  EXPECT_EQ(shades.hover[0], MakeSkinRgb(128, 91, 68));  // then 20% towards the highlight
  EXPECT_EQ(shades.normal[255], MakeSkinRgb(245, 245, 255));
  EXPECT_EQ(shades.hover[255], MakeSkinRgb(247, 247, 255));

  ShadeNoise noise;
  std::vector<uint8_t> expected;
  for (int base : {0, 119})  // ShadeBaseValue of rows 0 and 1 of 2
    for (int x = 0; x < 3; ++x)
      expected.push_back(ShadePixel(base, noise.Next()));
  EXPECT_EQ(shades.indices, expected);
  EXPECT_TRUE(BuildButtonShades(0, 5, white, white, white).indices.empty());
  EXPECT_TRUE(BuildButtonShades(5, -1, white, white, white).indices.empty());
}

// The disabled look: opaque pixels that are not light make the figure, in the shadow
// colour; the highlight shows one pixel right and down where the figure does not cover
// it; light and transparent pixels vanish; the picture grows by one pixel each way.
TEST(EmbossedPicture, FigureInShadowWithAHighlightEdge) {
  const SkinRgb black = MakeSkinRgb(0, 0, 0), white = MakeSkinRgb(255, 255, 255);
  const SkinRgb red = MakeSkinRgb(255, 0, 0), clear = 0x00000000u;
  const SkinRgb hi = MakeSkinRgb(250, 250, 250), sh = MakeSkinRgb(100, 100, 100);
  // 3 x 3: a dark pixel, a white one, a red one, a transparent black one.
  const std::vector<SkinRgb> picture = {black, white, clear,  //
                                        clear, red,   clear,  //
                                        clear, clear, black & 0x00FFFFFFu};
  const std::vector<SkinRgb> expected = {sh, 0,  0,  0,  // one pixel larger each way
                                         0,  sh, 0,  0,  // red covers black's highlight
                                         0,  0,  hi, 0,  // red's highlight
                                         0,  0,  0,  0};
  EXPECT_EQ(EmbossedPicture(picture, 3, 3, hi, sh), expected);
  EXPECT_TRUE(EmbossedPicture(picture, 2, 3, hi, sh).empty()) << "a size that does not fit";
  EXPECT_TRUE(EmbossedPicture({}, 0, 0, hi, sh).empty());
}

TEST(ProgressBar, FilledWidthAndPercentage) {
  const struct {
    int position, lower, upper, width, filled;
    const char* percent;
  } cases[] = {
      {1000, 0, 4000, 200, 50, "25%"},
      {3996, 0, 4000, 200, 199, "99%"},  // truncates
      {4000, 0, 4000, 200, 200, "100%"},
      {9000, 0, 4000, 200, 200, "100%"},        // stays full
      {-5, 0, 100, 200, 0, "0%"},               // stays empty
      {5, 5, 5, 200, 0, "0%"},                  // empty range
      {0, INT_MIN, INT_MAX, 1000, 500, "50%"},  // widest range
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FilledWidth(c.position, c.lower, c.upper, c.width), c.filled) << c.position;
    EXPECT_EQ(PercentText(c.position, c.lower, c.upper), c.percent) << c.position;
  }
}

}  // namespace
}  // namespace tessaly::skin
