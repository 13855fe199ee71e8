/*
 * Draws the pictures straight into new ARGB bitmaps and builds the gear as a vector path, so no
 * image data is loaded. The functions share no state and can be called in any order. The noise
 * tile takes its pixels from JUCE's shared random generator, so its pattern differs between calls.
 */
#include "editor/look/EditorArt.h"

namespace EditorArt
{
juce::Image makeLogo()
{
    juce::Image image(juce::Image::ARGB, 360, 144, true);
    juce::Graphics g(image);
    g.setColour(juce::Colours::white);
    g.setFont(juce::Font(juce::Font::getDefaultSansSerifFontName(), 78.0f, juce::Font::bold));
    g.drawText("VORAMI", image.getBounds().withTrimmedBottom(30), juce::Justification::centred);
    g.setFont(juce::Font(22.0f));
    g.setColour(juce::Colours::white.withAlpha(0.8f));
    g.drawText("drum stem separation", image.getBounds().withTrimmedTop(100), juce::Justification::centred);
    return image;
}

juce::Image makeReplacementIcon()
{
    // Cleared to transparent, since the strokes cover only part of the picture.
    juce::Image image(juce::Image::ARGB, 128, 128, true);
    juce::Graphics g(image);
    g.setColour(juce::Colours::white);
    // A drum seen from the side, struck by a stick. The strokes are bold: the
    // button shows the drawing at about a seventh of its size, where thin
    // lines fade into the background.
    const float stroke = 14.0f;
    g.drawEllipse(14.0f, 40.0f, 100.0f, 30.0f, stroke);
    g.drawLine(14.0f, 55.0f, 14.0f, 100.0f, stroke);
    g.drawLine(114.0f, 55.0f, 114.0f, 100.0f, stroke);
    juce::Path bottom;
    // Arc angles run clockwise from twelve o'clock, so a quarter to three quarters of a turn
    // passes through the bottom. The ends, (114, 100) and (14, 100), meet the two side lines.
    bottom.addCentredArc(64.0f, 100.0f, 50.0f, 16.0f, 0.0f, juce::MathConstants<float>::halfPi,
                         juce::MathConstants<float>::pi * 1.5f, true);
    g.strokePath(bottom, juce::PathStrokeType(stroke));
    g.drawLine(64.0f, 48.0f, 118.0f, 6.0f, stroke);
    return image;
}

juce::Image makeNoiseTile()
{
    // Left uncleared because the loops below write all the pixels.
    juce::Image image(juce::Image::ARGB, 128, 128, false);
    auto& random = juce::Random::getSystemRandom();
    for (int y = 0; y < 128; ++y)
        for (int x = 0; x < 128; ++x)
        {
            // Gives 0 to 50, a grey from black to about a fifth of full brightness.
            const auto g = (juce::uint8) random.nextInt(51);
            image.setPixelAt(x, y, juce::Colour(g, g, g));
        }
    return image;
}

juce::Path gearPath()
{
    juce::Path path;
    const float root = 16.25f, tip = 23.75f;
    const float deg = juce::MathConstants<float>::pi / 180.0f;
    bool first = true;
    for (int tooth = 0; tooth < 8; ++tooth)
    {
        const float centre = (float) tooth * 45.0f;
        // Tooth 0 runs from -18 to 18 degrees with its flat tip between -9 and 9. Tooth 1 starts
        // at 27, which leaves a 9 degree gap at the root radius.
        const float angles[4] = { centre - 18.0f, centre - 9.0f, centre + 9.0f, centre + 18.0f };
        const float radii[4] = { root, tip, tip, root };
        for (int k = 0; k < 4; ++k)
        {
            const float a = angles[k] * deg;
            const juce::Point<float> p(radii[k] * std::cos(a), radii[k] * std::sin(a));
            if (first)
                path.startNewSubPath(p);
            else
                path.lineTo(p);
            first = false;
        }
    }
    path.closeSubPath();
    path.addEllipse(-8.75f, -8.75f, 17.5f, 17.5f);
    // Even-odd filling makes the inner circle a hole whichever way the two outlines wind.
    path.setUsingNonZeroWinding(false);
    return path;
}
} // namespace EditorArt
