/*
 * Loads a stored array into a tensor by walking the file front to back: magic and version, header
 * length, the header's dictionary text, then the raw elements. The header is searched as text for
 * its three entries, not parsed as a whole. A refusal goes through one helper that throws with the
 * path and the reason.
 */
#include "training/data/NpyReader.h"

#include <cstring>
#include <fstream>
#include <regex>
#include <stdexcept>

namespace pexora
{
namespace
{
// It never returns, so readNpy may use type and itemSize after a chain of branches whose last one
// only calls this.
[[noreturn]] void refuseArrayFile(const std::filesystem::path& path, const std::string& reason)
{
    throw std::runtime_error("cannot read array file " + path.string() + ": " + reason);
}

// Starts at the last byte, the most significant one: bytes 0x76 0x00 give 0x0076, so 118.
uint32_t littleEndian(const unsigned char* bytes, int count)
{
    uint32_t value = 0;
    for (int i = count - 1; i >= 0; --i)
        value = (value << 8) | bytes[i];
    return value;
}

// The value of `key` in the header's dictionary text, up to the next key.
std::string headerEntry(const std::string& header, const std::string& key, const std::filesystem::path& path)
{
    std::smatch match;
    const std::regex pattern("['\"]" + key + "['\"]\\s*:\\s*");
    if (!std::regex_search(header, match, pattern))
        refuseArrayFile(path, "the header has no '" + key + "'");
    // The returned text runs on to the end of the header, so callers test how it begins instead of
    // comparing it whole.
    return header.substr(match.position(0) + match.length(0));
}
}

torch::Tensor readNpy(const std::filesystem::path& path)
{
    std::error_code error;
    if (!std::filesystem::is_regular_file(path, error))
        refuseArrayFile(path, "no such file");
    std::ifstream file(path, std::ios::binary);
    if (!file)
        refuseArrayFile(path, "cannot open it");
    // On failure this returns a huge value and sets error, so the size check further down has to
    // test error as well.
    const auto fileSize = std::filesystem::file_size(path, error);

    unsigned char preamble[12] = {};
    file.read(reinterpret_cast<char*>(preamble), 8);
    if (file.gcount() != 8 || std::memcmp(preamble, "\x93NUMPY", 6) != 0)
        refuseArrayFile(path, "not an array file");
    const int major = preamble[6];
    uint64_t headerLength = 0;
    if (major == 1)
    {
        file.read(reinterpret_cast<char*>(preamble + 8), 2);
        headerLength = littleEndian(preamble + 8, 2);
    }
    else if (major == 2 || major == 3)
    {
        file.read(reinterpret_cast<char*>(preamble + 8), 4);
        headerLength = littleEndian(preamble + 8, 4);
    }
    else
        refuseArrayFile(path, "unsupported format version " + std::to_string(major));
    // The cap of 1,048,576 bytes comes before the allocation, because a damaged four-byte length
    // could ask for almost 4 GiB.
    if (!file || headerLength > 65536 * 16)
        refuseArrayFile(path, "damaged header");
    std::string header(headerLength, '\0');
    file.read(header.data(), static_cast<std::streamsize>(headerLength));
    if (static_cast<uint64_t>(file.gcount()) != headerLength)
        refuseArrayFile(path, "damaged header");

    const auto descr = headerEntry(header, "descr", path);
    torch::ScalarType type;
    int64_t itemSize;
    if (descr.rfind("'<f4'", 0) == 0 || descr.rfind("\"<f4\"", 0) == 0)
        type = torch::kFloat, itemSize = 4;
    else if (descr.rfind("'<f8'", 0) == 0 || descr.rfind("\"<f8\"", 0) == 0)
        type = torch::kDouble, itemSize = 8;
    else if (descr.rfind("'<i2'", 0) == 0 || descr.rfind("\"<i2\"", 0) == 0)
        type = torch::kShort, itemSize = 2;
    else
        refuseArrayFile(path, "element type " + descr.substr(0, descr.find_first_of(",}"))
                                  + " is not little-endian float32, float64 or int16");

    if (headerEntry(header, "fortran_order", path).rfind("False", 0) != 0)
        refuseArrayFile(path, "Fortran order is not supported (C order only)");

    const auto shapeText = headerEntry(header, "shape", path);
    if (shapeText.empty() || shapeText[0] != '(' || shapeText.find(')') == std::string::npos)
        refuseArrayFile(path, "damaged shape");
    std::vector<int64_t> shape;
    // "(2, 44100)" yields "2, 44100"; "(5,)" yields one extent; "()" yields none, which leaves
    // count at 1 and makes a zero-dimensional tensor.
    const auto inside = shapeText.substr(1, shapeText.find(')') - 1);
    const std::regex extentPattern("[^,\\s]+");
    for (auto it = std::sregex_iterator(inside.begin(), inside.end(), extentPattern); it != std::sregex_iterator();
         ++it)
    {
        const auto text = it->str();
        // At most 15 digits fit in int64_t, so stoll cannot overflow.
        if (text.find_first_not_of("0123456789") != std::string::npos || text.size() > 15)
            refuseArrayFile(path, "damaged shape");
        shape.push_back(std::stoll(text));
    }
    int64_t count = 1;
    for (const auto extent : shape)
    {
        // Dividing first keeps the product from overflowing: count stays within 2^40, and 8 bytes
        // per element still fit. A zero extent skips the division and makes the count 0.
        if (extent != 0 && count > (int64_t { 1 } << 40) / extent)
            refuseArrayFile(path, "shape too large");
        count *= extent;
    }

    const auto dataOffset = static_cast<uint64_t>(file.tellg());
    const auto dataBytes = static_cast<uint64_t>(count * itemSize);
    // Comes before the tensor is allocated, so a damaged shape cannot claim memory that the file
    // does not back. Extra bytes after the elements are accepted.
    if (error || fileSize < dataOffset + dataBytes)
        refuseArrayFile(path, "the file is shorter than its shape says");

    auto tensor = torch::empty(shape, torch::TensorOptions().dtype(type));
    file.read(reinterpret_cast<char*>(tensor.data_ptr()), static_cast<std::streamsize>(dataBytes));
    if (static_cast<uint64_t>(file.gcount()) != dataBytes)
        refuseArrayFile(path, "the file is shorter than its shape says");
    return tensor;
}
}
