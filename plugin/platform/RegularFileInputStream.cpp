/*
 * Lets JUCE's audio formats read through a RegularFile: the stream adds a read position to readAt,
 * and createRegularFileReader gives such a stream to a matching format, whose reader then owns it.
 */
#include "platform/RegularFileInputStream.h"

RegularFileInputStream::RegularFileInputStream(const juce::File& source)
    : file(platform::RegularFile::open(source.getFullPathName().toStdString()))
{
}

juce::int64 RegularFileInputStream::getTotalLength()
{
    return file.isOpen() ? file.size() : -1;
}

bool RegularFileInputStream::isExhausted()
{
    // A stream that failed to open has length -1, so position 0 already counts as exhausted.
    return position >= getTotalLength();
}

int RegularFileInputStream::read(void* destBuffer, int maxBytesToRead)
{
    if (!file.isOpen() || maxBytesToRead <= 0)
        return 0;
    const auto n = file.readAt(position, destBuffer, (size_t) maxBytesToRead);
    if (n <= 0)
        return 0;
    position += n;
    return (int) n;
}

juce::int64 RegularFileInputStream::getPosition()
{
    return position;
}

bool RegularFileInputStream::setPosition(juce::int64 newPosition)
{
    if (!file.isOpen())
        return false;
    // Clamped to the file: with 1000 bytes, 1500 becomes 1000 and -5 becomes 0.
    position = juce::jlimit((juce::int64) 0, getTotalLength(), newPosition);
    return true;
}

std::unique_ptr<juce::AudioFormatReader> createRegularFileReader(juce::AudioFormatManager& formats,
                                                                 const juce::File& file)
{
    for (auto* format : formats)
    {
        if (!format->canHandleFile(file))
            continue;
        // Each matching format needs a new stream, because createReaderFor takes ownership and
        // deletes the stream when it fails.
        auto stream = std::make_unique<RegularFileInputStream>(file);
        if (!stream->openedOk())
            return nullptr;
        if (auto* reader = format->createReaderFor(stream.release(), true))
            return std::unique_ptr<juce::AudioFormatReader>(reader);
    }
    return nullptr;
}
