#pragma once

#include <string>
#include <string_view>
#include <vector>

// What the converter adapter "avformat.dll" makes of the command line that the converter
// engine writes, for the FFmpeg that the system provides. Plain C++ so that the adapter needs no
// Qt; the application's tests use the same code.
//
// The engine writes options of an FFmpeg generation that current FFmpeg no longer accepts in
// full. They are translated as follows; everything else is passed on unchanged:
//
//   -b V            -b:v V   (the video bitrate; -b alone now means every stream)
//   -ab V           -b:a V
//   bare bitrates   a -b value below 10000 or an -ab value below 1000 with no unit letter is
//                   read as kilobits: the custom format's lists give kilobits without the
//                   letter, and no codec works at so few bits per second ("12200" for AMR and
//                   "1411" for WAV stay bits)
//   -qscale V       -q:v V
//   -sameq          -q:v 2   (a high fixed quality; "same as the source" no longer exists)
//   -deinterlace    -vf yadif
//   -f aac          -f adts  (the raw AAC container's current name)
//   codec libfaac   aac
//   codec libamr_nb, amr_nb
//                   libopencore_amrnb where FFmpeg has that encoder, else aac
//   codec xvid      libxvid
//
// The input (after -i) and the output (the last argument) are always files: a path that does
// not start with "/" gets the "file:" prefix, so that no text is taken for another protocol.
// "-nostdin" comes first, so that FFmpeg never waits for input.
namespace FFmpegCommand {

// True when the arguments name the AMR encoder, whose presence must then be asked for.
bool NamesAmrEncoder(const std::vector<std::string>& arguments);

// FFmpeg's arguments (without the program name) for the converter's arguments.
std::vector<std::string> Translate(const std::vector<std::string>& arguments,
                                   bool haveOpencoreAmrnb);

// The text with every progress time written as a clock ("time=00:01:02.50") rewritten in
// seconds ("time=62.50"); everything else is left as it is.
std::string SecondsProgress(std::string_view text);

// True when FFmpeg's encoder list ("ffmpeg -encoders") names the encoder.
bool ListsEncoder(std::string_view encoderList, std::string_view name);

// The arguments as one line for showing, arguments with blanks in double quotes.
std::string DisplayText(const std::vector<std::string>& arguments);

} // namespace FFmpegCommand
