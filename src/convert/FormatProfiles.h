#pragma once

#include <QString>
#include <QStringList>

#include <optional>

class Converter;

// The values of the custom format's fields. A new control has every text empty, stereo
// selected and both check boxes clear.
struct CustomFormat {
    QString Extension;        // cboExtension
    QString Size;             // cboSize
    QString FrameRate;        // cboFrameRate
    QString Bitrate;          // cboBitrate
    QString Codec;            // cboCodec
    bool Mono = false;        // optMono selected (else optStereo)
    QString CodecA;           // cboCodecA
    QString BitrateA;         // cboBitrateA
    QString SamplesA;         // cboSamplesA
    bool SameQuality = false; // chkSameQuality
    bool DeInterlace = false; // chkDeInterlace
};

// The output formats the user chooses from by caption: the format list, the profile that each
// caption names (the converter settings and the output extension), the custom format and the
// values its fields offer.
class FormatProfiles {
public:
    // A profile's settings; an empty text leaves that setting of the engine alone.
    struct Profile {
        QString Caption;
        QString Extension;
        QString VideoCodec;
        QString VideoSize;
        QString VideoFrameRate;
        QString VideoAspectRatio;
        QString VideoBitrate;
        QString AudioCodec;
        QString AudioBitrate;
        QString AudioSamples;
        QString AudioChannels;
        QString ForceFormat;
        QString GroupOfPictureSize;
        QString VideoQuantiserScale;
        QString MaxVideoBitrate;
    };

    static const QString CustomCaption; // "Custom Format"

    // The 26 entries of the format box cboFormat, group separators included.
    static const QStringList& FormatList();
    // The audio-only list: the four audio captions, without a separator.
    static const QStringList& AudioList();
    // Every profile in lookup order: the video profiles, then the audio profiles (the custom
    // format is not among them).
    static const QList<Profile>& Profiles();

    // The profile a caption names, compared exactly; the custom format is not looked up here.
    static const Profile* Find(const QString& caption);
    // The lookup: sets the engine's settings of the profile that the caption names (the custom
    // format from custom) and gives back its extension; a caption that names no profile sets
    // nothing and gives back nothing.
    static std::optional<QString> Apply(const QString& caption, Converter& engine,
                                        const CustomFormat& custom = CustomFormat());

    // What the custom format's fields offer, in order.
    static const QStringList& CustomVideoCodecs();   // cboCodec
    static const QStringList& CustomAudioCodecs();   // cboCodecA
    static const QStringList& CustomBitrates();      // cboBitrate
    static const QStringList& CustomFrameRates();    // cboFrameRate
    static const QStringList& CustomSizes();         // cboSize
    static const QStringList& CustomAudioBitrates(); // cboBitrateA
    static const QStringList& CustomAudioSamples();  // cboSamplesA
    static const QStringList& CustomExtensions();    // cboExtension
};
