/*
 * Pure string functions around one ffmpeg run, with no state between calls. NamesAmrEncoder tells
 * the caller whether an encoder query is needed. ListsEncoder answers that query from the encoder
 * listing, and the answer goes into Translate as haveOpencoreAmrnb. Translate maps an older option
 * set onto current ffmpeg options. SecondsProgress rewrites clock times in ffmpeg's output, and
 * DisplayText joins the arguments into one log line.
 */
#include "FFmpegCommand.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>

namespace FFmpegCommand {

namespace {

// Empty text counts as no digits, so bitrate leaves an empty value unchanged.
bool isDigits(std::string_view text) {
    return !text.empty() &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// A bitrate without unit letter below the limit means kilobits.
std::string bitrate(const std::string& value, unsigned long kilobitLimit) {
    // Example with limit 10000: "800" becomes "800k", while "12200", "0" and "64k" stay. Fewer
    // than 10 digits keeps strtoul within range.
    if (isDigits(value) && value.size() < 10 && std::strtoul(value.c_str(), nullptr, 10) > 0 &&
        std::strtoul(value.c_str(), nullptr, 10) < kilobitLimit)
        return value + "k";
    return value;
}

std::string encoder(const std::string& name, bool haveOpencoreAmrnb) {
    if (name == "libfaac")
        return "aac";
    if (name == "libamr_nb" || name == "amr_nb")
        return haveOpencoreAmrnb ? "libopencore_amrnb" : "aac";
    if (name == "xvid")
        return "libxvid";
    return name;
}

std::string localFile(const std::string& path) {
    if (!path.empty() && path.front() == '/')
        return path;
    return "file:" + path;
}

bool isCodecOption(const std::string& option) {
    return option == "-vcodec" || option == "-acodec" || option == "-c:v" || option == "-c:a" ||
           option == "-codec:v" || option == "-codec:a";
}

} // namespace

bool NamesAmrEncoder(const std::vector<std::string>& arguments) {
    // The bound leaves room for a value after the option, so a codec option that is the last
    // argument is never matched.
    for (size_t i = 0; i + 1 < arguments.size(); ++i) {
        if (isCodecOption(arguments[i]) &&
            (arguments[i + 1] == "libamr_nb" || arguments[i + 1] == "amr_nb"))
            return true;
    }
    return false;
}

std::vector<std::string> Translate(const std::vector<std::string>& arguments,
                                   bool haveOpencoreAmrnb) {
    std::vector<std::string> out{"-nostdin"};
    const size_t count = arguments.size();
    for (size_t i = 0; i < count; ++i) {
        const std::string& arg = arguments[i];
        const bool hasValue = i + 1 < count;
        // An "-i" that is itself the last argument falls to the next branch and is treated as the
        // output.
        if (arg == "-i" && hasValue) {
            out.push_back(arg);
            out.push_back(localFile(arguments[++i]));
        } else if (i + 1 == count) {
            out.push_back(localFile(arg));
        } else if (arg == "-b") {
            out.push_back("-b:v");
            out.push_back(bitrate(arguments[++i], 10000));
        } else if (arg == "-ab") {
            out.push_back("-b:a");
            out.push_back(bitrate(arguments[++i], 1000));
        } else if (arg == "-qscale") {
            out.push_back("-q:v");
            out.push_back(arguments[++i]);
        } else if (arg == "-sameq") {
            out.push_back("-q:v");
            out.push_back("2");
        } else if (arg == "-deinterlace") {
            out.push_back("-vf");
            out.push_back("yadif");
        } else if (arg == "-f") {
            out.push_back(arg);
            const std::string& format = arguments[++i];
            // Only the exact text "aac" is renamed; other formats pass through.
            out.push_back(format == "aac" ? "adts" : format);
        } else if (isCodecOption(arg)) {
            out.push_back(arg);
            out.push_back(encoder(arguments[++i], haveOpencoreAmrnb));
        } else {
            out.push_back(arg);
        }
    }
    return out;
}

std::string SecondsProgress(std::string_view text) {
    static constexpr std::string_view Marker = "time=";
    std::string out;
    out.reserve(text.size());
    size_t pos = 0;
    while (true) {
        const size_t at = text.find(Marker, pos);
        if (at == std::string_view::npos) {
            out.append(text.substr(pos));
            return out;
        }
        size_t i = at + Marker.size();
        out.append(text.substr(pos, i - pos));
        // Everything up to and including the marker is already copied, so a time that does not
        // parse is left as it was, and the search goes on right after the marker.
        pos = i;

        const bool negative = i < text.size() && text[i] == '-';
        if (negative)
            ++i;
        const auto digitsAt = [&text](size_t from) {
            size_t end = from;
            while (end < text.size() && std::isdigit(static_cast<unsigned char>(text[end])))
                ++end;
            return end - from;
        };
        const size_t hourDigits = digitsAt(i);
        // At most 9 hour digits keeps the product with 3600 well inside long long.
        if (hourDigits == 0 || hourDigits > 9)
            continue;
        const size_t minutesAt = i + hourDigits + 1;
        const size_t secondsAt = minutesAt + 3;
        // Checks the shape ":MM:SS" right after the hours, five characters needing minutesAt + 5
        // to stay within the text. Trace for "time=00:01:02.50": hours "00", minutes "01", seconds
        // "02", so 0*3600 + 1*60 + 2 = 62.
        if (minutesAt + 5 > text.size() || text[minutesAt - 1] != ':' || digitsAt(minutesAt) != 2 ||
            text[minutesAt + 2] != ':' || digitsAt(secondsAt) != 2)
            continue;
        const auto number = [&text](size_t from, size_t length) {
            return std::strtoll(std::string(text.substr(from, length)).c_str(), nullptr, 10);
        };
        const long long seconds =
            number(i, hourDigits) * 3600 + number(minutesAt, 2) * 60 + number(secondsAt, 2);
        size_t end = secondsAt + 2;
        std::string fraction;
        if (end < text.size() && text[end] == '.') {
            // The dot and its digits are copied as they stand, giving "time=62.50". A dot with no
            // digits is kept alone.
            const size_t fractionDigits = digitsAt(end + 1);
            fraction = std::string(text.substr(end, fractionDigits + 1));
            end += fractionDigits + 1;
        }
        // The sign goes before the total, so "time=-00:00:01.00" becomes "time=-1.00".
        if (negative)
            out += '-';
        out += std::to_string(seconds) + fraction;
        pos = end;
    }
}

bool ListsEncoder(std::string_view encoderList, std::string_view name) {
    // Lines read " A..... name   description": the name stands alone after the flags.
    size_t pos = 0;
    while (pos < encoderList.size()) {
        size_t end = encoderList.find('\n', pos);
        if (end == std::string_view::npos)
            end = encoderList.size();
        std::string_view line = encoderList.substr(pos, end - pos);
        // Moves past the newline; on the last line without one, pos passes the end and the loop
        // stops.
        pos = end + 1;
        const size_t flagsStart = line.find_first_not_of(' ');
        // Blank lines, and lines holding only the flags word, have no name and are skipped.
        if (flagsStart == std::string_view::npos)
            continue;
        const size_t flagsEnd = line.find(' ', flagsStart);
        if (flagsEnd == std::string_view::npos)
            continue;
        const size_t nameStart = line.find_first_not_of(' ', flagsEnd);
        if (nameStart == std::string_view::npos)
            continue;
        const size_t nameEnd = line.find(' ', nameStart);
        // The second blank-separated word must equal the name in full, so "aac" does not match a
        // line naming "aac_at".
        if (line.substr(nameStart, nameEnd == std::string_view::npos ? std::string_view::npos
                                                                     : nameEnd - nameStart) == name)
            return true;
    }
    return false;
}

std::string DisplayText(const std::vector<std::string>& arguments) {
    std::string text;
    for (const std::string& arg : arguments) {
        if (!text.empty())
            text += ' ';
        // An empty argument is shown as "" so it stays visible in the line.
        if (arg.empty() || arg.find(' ') != std::string::npos)
            text += '"' + arg + '"';
        else
            text += arg;
    }
    return text;
}

} // namespace FFmpegCommand
