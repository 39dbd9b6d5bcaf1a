/*
 * Holds the fixed output formats as captions mapped to converter settings, plus the custom format
 * and the values its fields offer. makeProfiles builds every preset once from the video and audio
 * helpers, and Profiles keeps the result as a function-local static list. Find searches that list
 * by exact caption. Apply copies the found profile's non-empty settings into a Converter through
 * member-function pointers, or copies the custom fields when the custom caption is given. It
 * returns the output extension, or nothing for any other caption. The format list and the custom
 * value lists are also built once on first use and returned by reference.
 */
#include "convert/FormatProfiles.h"

#include "convert/Converter.h"

const QString FormatProfiles::CustomCaption = QStringLiteral("Custom Format");

namespace {

using Profile = FormatProfiles::Profile;

// A video profile: caption, extension, video codec, size, frame rate, aspect ratio, video
// bitrate, audio codec, audio bitrate, sample rate, channels.
Profile video(const char* caption, const char* ext, const char* codec, const char* size,
              const char* rate, const char* aspect, const char* bitrate, const char* audio,
              const char* audioBitrate, const char* samples, const char* channels) {
    Profile p;
    p.Caption = QString::fromUtf8(caption);
    p.Extension = QString::fromUtf8(ext);
    p.VideoCodec = QString::fromUtf8(codec);
    p.VideoSize = QString::fromUtf8(size);
    p.VideoFrameRate = QString::fromUtf8(rate);
    p.VideoAspectRatio = QString::fromUtf8(aspect);
    p.VideoBitrate = QString::fromUtf8(bitrate);
    p.AudioCodec = QString::fromUtf8(audio);
    p.AudioBitrate = QString::fromUtf8(audioBitrate);
    p.AudioSamples = QString::fromUtf8(samples);
    p.AudioChannels = QString::fromUtf8(channels);
    return p;
}

// The two H.264 profiles that also fix the group of pictures, quantiser scale and top rate.
Profile withRateControl(Profile p) {
    // Added on top of a finished video profile, so the three rate settings are the only ones that
    // differ from a plain video profile.
    p.GroupOfPictureSize = QStringLiteral("250");
    p.VideoQuantiserScale = QStringLiteral("25");
    p.MaxVideoBitrate = QStringLiteral("1500k");
    return p;
}

// An audio profile leaves every video field empty, so Apply keeps the engine's earlier video
// settings for it; the container is named through ForceFormat instead.
Profile audio(const char* caption, const char* ext, const char* format, const char* codec,
              const char* bitrate, const char* samples, const char* channels) {
    Profile p;
    p.Caption = QString::fromUtf8(caption);
    p.Extension = QString::fromUtf8(ext);
    p.ForceFormat = QString::fromUtf8(format);
    p.AudioCodec = QString::fromUtf8(codec);
    p.AudioBitrate = QString::fromUtf8(bitrate);
    p.AudioSamples = QString::fromUtf8(samples);
    p.AudioChannels = QString::fromUtf8(channels);
    return p;
}

QList<Profile> makeProfiles() {
    const char* mp4 = ".mp4";
    const char* faac = "libfaac";
    // Lookup order is the order here, and Find returns the first caption that matches, so a
    // repeated caption would hide the later profile. A codec text may carry extra words, as "mpeg4
    // -vtag divx" does; the engine splits its option text at blanks, so these become separate
    // arguments.
    QList<Profile> list{
        video("WMV - Windows Media Video (*.wmv)", ".wmv", "wmv2", "", "29.97", "", "768k", "wmav2",
              "128k", "44100", "2"),
        video("AVI - DivX Video (*.avi)", ".avi", "mpeg4 -vtag divx", "", "29.97", "", "768k",
              "libmp3lame", "128k", "44100", "2"),
        video("AVI - XviD Video (*.avi)", ".avi", "libxvid", "", "29.97", "16:9", "768k",
              "libmp3lame", "128k", "44100", "2"),
        video("MPEG-1 Video (*.mpg)", ".mpg", "mpeg1video", "", "25", "", "768k", "mp2", "128k",
              "44100", "2"),
        video("MPEG-2 Video (*.mpg)", ".mpg", "mpeg2video", "", "25", "", "768k", "mp2", "128k",
              "44100", "2"),
        video("MPEG-4 Video (*.mp4)", mp4, "mpeg4", "", "29.97", "", "768k", faac, "128k", "44100",
              "2"),
        video("H.264 AVC Video (*.mp4)", mp4, "libx264", "", "29.97", "", "1000k", faac, "128k",
              "44100", "2"),
        video("HD H.264/MPEG-4 AVC Video 1920x1080 (*.mp4)", mp4, "libx264", "1920x1080", "29.97",
              "16:9", "1500k", faac, "128k", "44100", "2"),
        video("MOV - QuickTime Video (*.mov)", ".mov", "mpeg4", "", "29.92", "", "768k", faac,
              "128k", "44100", "2"),
        video("FLV - Flash Video (*.flv)", ".flv", "flv", "", "25", "", "512k", "libmp3lame", "64k",
              "22050", "2"),
        video("SWF - Shockwave Flash (*.swf)", ".swf", "flv", "", "25", "", "256k", "libmp3lame",
              "64k", "22050", "2"),
        video("Mobile Phone 3GP Video Standard (*.3gp)", ".3gp", "h263", "176x144", "15", "",
              "384k", "libamr_nb", "12200", "8000", "1"),
        video("Mobile Phone 3GP Video (*.3gp)", ".3gp", "h263", "176x144", "15", "", "384k",
              "libamr_nb", "12200", "8000", "1"),
        video("iPad MPEG-4 Video 640x480 (*.mp4)", mp4, "mpeg4", "640x480", "29.97", "4:3", "1000k",
              faac, "128k", "44100", "2"),
        video("iPad H.264/AVC Video 640x480 (*.mp4)", mp4, "libx264", "640x480", "29.97", "4:3",
              "1000k", faac, "128k", "44100", "2"),
        video("iPod MPEG-4 Video 320x240 (*.mp4)", mp4, "mpeg4", "320x240", "29.97", "4:3", "768k",
              faac, "128k", "44100", "2"),
        video("iPod H.264/AVC Video  320x240 (*.mp4)", mp4, "libx264", "320x240", "29.97", "4:3",
              "768k", faac, "128k", "44100", "2"),
        video("iPod Touch MPEG-4 Video 480x320 (*.mp4)", mp4, "mpeg4", "480x320", "29.97", "4:3",
              "768k", faac, "128k", "44100", "2"),
        video("iPod Touch H.264/AVC Video 480x320 (*.mp4)", mp4, "libx264", "480x320", "29.97",
              "4:3", "768k", faac, "128k", "44100", "2"),
        video("iPhone MPEG-4 Video 480x320 (*.mp4)", mp4, "mpeg4", "480x320", "29.97", "4:3",
              "768k", faac, "128k", "44100", "2"),
        video("iPhone H.264/AVC Video 480x320 (*.mp4)", mp4, "libx264", "480x320", "29.97", "4:3",
              "768k", faac, "128k", "44100", "2"),
        video("BlackBerry MPEG-4 Video (*.mp4)", mp4, "mpeg4", "320x240", "15", "", "768k", faac,
              "128k", "44100", "2"),
        video("Gphone MPEG-4 Video (*.mp4)", mp4, "mpeg4", "320x240", "24", "", "768k", faac,
              "128k", "44100", "2"),
        video("PSP MPEG-4 Video (*.mp4)", mp4, "mpeg4", "368x208", "29.97", "", "768k", faac,
              "128k", "44100", "2"),
        withRateControl(video("PSP H.264/AVC Video (*.mp4)", mp4, "libx264", "368x208", "29.97", "",
                              "1000k", faac, "128k", "44100", "2")),
        video("Zune MPEG-4 Video (*.mp4)", mp4, "mpeg4", "320x240", "25", "", "768k", faac, "128k",
              "44100", "2"),
        withRateControl(video("Zune H.264/AVC Video(*.mp4)", mp4, "libx264", "320x240", "25", "",
                              "1000k", faac, "128k", "44100", "2")),
        video("Zune WMV Windows Media Video (*.wmv)", ".wmv", "wmv2", "320x240", "25", "", "768k",
              "wmav2", "128k", "44100", "2"),

        audio("MP3 - MPEG Layer-3 Audio (*.mp3)", ".mp3", "mp3", "libmp3lame", "128k", "44100",
              "2"),
        audio("WAV - Waveform Audio (*.wav)", ".wav", "wav", "pcm_s16le", "1411", "44100", "2"),
        audio("AAC - Advanced Audio Coding (*.aac)", ".aac", "aac", faac, "128k", "48000", "2"),
        audio("AC3 - Dolby Digital AC-3 (*.ac3)", ".ac3", "ac3", "ac3", "128k", "48000", "2"),
    };
    return list;
}

QStringList words(const char* text) {
    // Blank runs and leading or trailing blanks make no empty entries.
    return QString::fromUtf8(text).split(u' ', Qt::SkipEmptyParts);
}

// Sets a text setting of the engine when the profile names it.
void setNamed(const QString& value, Converter& engine, void (Converter::*setter)(const QString&)) {
    // An empty value skips the setter, so the engine keeps whatever an earlier setting or Apply
    // left there.
    if (!value.isEmpty())
        (engine.*setter)(value);
}

} // namespace

const QStringList& FormatProfiles::FormatList() {
    // Captions must match the profile captions character for character, because Apply looks them
    // up exactly. The separator rows name no profile, so Apply returns nothing for them. Some
    // profiles, such as the H.264 ones, are not listed here but can still be found by caption.
    static const QStringList list{
        QStringLiteral("-----------------General Video-------------------"),
        QStringLiteral("WMV - Windows Media Video (*.wmv)"),
        QStringLiteral("AVI - DivX Video (*.avi)"),
        QStringLiteral("AVI - XviD Video (*.avi)"),
        QStringLiteral("MPEG-1 Video (*.mpg)"),
        QStringLiteral("MPEG-2 Video (*.mpg)"),
        QStringLiteral("MPEG-4 Video (*.mp4)"),
        QStringLiteral("MOV - QuickTime Video (*.mov)"),
        QStringLiteral("FLV - Flash Video (*.flv)"),
        QStringLiteral("SWF - Shockwave Flash (*.swf)"),
        QStringLiteral("-----------------Portable Devices----------------"),
        QStringLiteral("iPad MPEG-4 Video 640x480 (*.mp4)"),
        QStringLiteral("iPod MPEG-4 Video 320x240 (*.mp4)"),
        QStringLiteral("iPod Touch MPEG-4 Video 480x320 (*.mp4)"),
        QStringLiteral("iPhone MPEG-4 Video 480x320 (*.mp4)"),
        QStringLiteral("Mobile Phone 3GP Video (*.3gp)"),
        QStringLiteral("BlackBerry MPEG-4 Video (*.mp4)"),
        QStringLiteral("Gphone MPEG-4 Video (*.mp4)"),
        QStringLiteral("PSP MPEG-4 Video (*.mp4)"),
        QStringLiteral("Zune MPEG-4 Video (*.mp4)"),
        QStringLiteral("Zune WMV Windows Media Video (*.wmv)"),
        QStringLiteral("-----------------General Audio-------------------"),
        QStringLiteral("MP3 - MPEG Layer-3 Audio (*.mp3)"),
        QStringLiteral("WAV - Waveform Audio (*.wav)"),
        QStringLiteral("AAC - Advanced Audio Coding (*.aac)"),
        QStringLiteral("AC3 - Dolby Digital AC-3 (*.ac3)"),
    };
    return list;
}

const QStringList& FormatProfiles::AudioList() {
    // Indices 22 to 25 are the four audio captions after the third separator at index 21; adding
    // or removing rows above them shifts this window.
    static const QStringList list = FormatList().mid(22, 4);
    return list;
}

const QList<FormatProfiles::Profile>& FormatProfiles::Profiles() {
    // Built on the first call only; the references and pointers handed out by Profiles and Find
    // stay valid for the rest of the program.
    static const QList<Profile> list = makeProfiles();
    return list;
}

const FormatProfiles::Profile* FormatProfiles::Find(const QString& caption) {
    // Linear search by exact, case-sensitive equality; the custom caption and the separator rows
    // find nothing.
    for (const Profile& p : Profiles()) {
        if (p.Caption == caption)
            return &p;
    }
    return nullptr;
}

std::optional<QString> FormatProfiles::Apply(const QString& caption, Converter& engine,
                                             const CustomFormat& custom) {
    // Only non-empty settings are written, so a setting that a profile does not name keeps its
    // earlier value in the engine. The profile's caption and extension are not engine settings,
    // and the extension is returned instead.
    if (const Profile* p = Find(caption)) {
        setNamed(p->VideoCodec, engine, &Converter::setVideoCodec);
        setNamed(p->VideoSize, engine, &Converter::setVideoSize);
        setNamed(p->VideoFrameRate, engine, &Converter::setVideoFrameRate);
        setNamed(p->VideoAspectRatio, engine, &Converter::setVideoAspectRatio);
        setNamed(p->VideoBitrate, engine, &Converter::setVideoBitrate);
        setNamed(p->AudioCodec, engine, &Converter::setAudioCodec);
        setNamed(p->AudioBitrate, engine, &Converter::setAudioBitrate);
        setNamed(p->AudioSamples, engine, &Converter::setAudioSamples);
        setNamed(p->AudioChannels, engine, &Converter::setAudioChannels);
        setNamed(p->ForceFormat, engine, &Converter::setForceFormat);
        setNamed(p->GroupOfPictureSize, engine, &Converter::setGroupOfPictureSize);
        setNamed(p->VideoQuantiserScale, engine, &Converter::setVideoQuantiserScale);
        setNamed(p->MaxVideoBitrate, engine, &Converter::setMaxVideoBitrate);
        return p->Extension;
    }
    if (caption == CustomCaption) {
        // Unlike a profile, the custom format writes its text fields even when they are empty,
        // which clears those settings in the engine.
        engine.setVideoSize(custom.Size);
        engine.setVideoFrameRate(custom.FrameRate);
        engine.setVideoBitrate(custom.Bitrate);
        engine.setVideoCodec(custom.Codec);
        // Mono picks one channel and anything else two, so a channel count is always set.
        engine.setAudioChannels(custom.Mono ? QStringLiteral("1") : QStringLiteral("2"));
        engine.setAudioCodec(custom.CodecA);
        engine.setAudioBitrate(custom.BitrateA);
        engine.setAudioSamples(custom.SamplesA);
        // The two flags are only ever switched on here; a clear box leaves the engine's earlier
        // flag as it was.
        if (custom.SameQuality)
            engine.setSameQuality(true);
        if (custom.DeInterlace)
            engine.setDeInterlace(true);
        return custom.Extension;
    }
    return std::nullopt;
}

const QStringList& FormatProfiles::CustomVideoCodecs() {
    // The order of the words is the order in which the field offers them.
    static const QStringList list = words(
        "4xm 8bps asv1 asv2 camtasia cinepak cljr cyuv dvvideo ffv1 ffvhuff flic flv h261 h263 "
        "h263i h263p h264 huffyuv idcinvideo indeo3 interplayvideo ljpeg loco mdec mjpeg mjpegb "
        "pgm pgmyuv png ppm qdraw qpeg qtrle rawvideo roqvideo rpza rv10 rv20 smc snow sp5x svq1 "
        "svq3 theora truemotion1 ultimotion vc9 vcr1 vmdvideo vp3 vqavideo wmv1 wmv2 wmv3 wnv1 "
        "xan_wc3 xl xvid zlib mpeg1video mpeg2video mpeg4 mpegvideo msmpeg4 msmpeg4v1 msmpeg4v2 "
        "msrle msvideo1 mszh pam pbm");
    return list;
}

const QStringList& FormatProfiles::CustomAudioCodecs() {
    static const QStringList list = words(
        "ac3 aac alac amr_nb mp2 mp3 mp3adu mp3on4 mace3 mace6 interplay_dpcm pcm_alaw pcm_mulaw "
        "pcm_s16be pcm_s16le pcm_s8 pcm_u16be pcm_u16le pcm_u8 adpcm_4xm adpcm_adx adpcm_ct "
        "adpcm_ea adpcm_ima_dk3 adpcm_ima_dk4 adpcm_ima_qt adpcm_ima_smjpeg adpcm_ima_wav "
        "adpcm_ima_ws adpcm_ms adpcm_swf adpcm_xa real_144 real_288 roq_dpcm shorten sol_dpcm "
        "sonic wmav1 wmav2 ws_snd1 xan_dpcm sonicls vmdaudio g726 flac");
    return list;
}

const QStringList& FormatProfiles::CustomBitrates() {
    static const QStringList list = words("216 360 512 768 1000 1200 1500");
    return list;
}

const QStringList& FormatProfiles::CustomFrameRates() {
    static const QStringList list = words("30 29.97 25 24 11");
    return list;
}

const QStringList& FormatProfiles::CustomSizes() {
    static const QStringList list = words("128x96 176x144 320x240 352x288 368x208 640x480 704x576 "
                                          "800x600 1024x768 1408x1152");
    return list;
}

const QStringList& FormatProfiles::CustomAudioBitrates() {
    static const QStringList list = words("48 64 80 128 192 256 384 512");
    return list;
}

const QStringList& FormatProfiles::CustomAudioSamples() {
    static const QStringList list = words("8000 22050 44100 48000");
    return list;
}

const QStringList& FormatProfiles::CustomExtensions() {
    // The entries keep their leading dot, which Apply returns as the extension, and the list keeps
    // any repeated entry.
    static const QStringList list =
        words(".3g2 .3gp .aif .aifc .aiff .au .avi .snd .asf .cda .dvr-ms .dv .flv .ivf .mpg "
              ".mpeg .m1v .mp2 .mp3 .mp4 .mpe .mpv2 .m3u .mpa .mid .midi .mov .ogg .qt .ra .rm "
              ".ram .rmi .swf .wma .wmv .wm .wma .wmv .wm .wav .wmz .wms");
    return list;
}
