#include "photo_failure.h"

#include "Lang.h"

QString PhotoFailureText(const TLanguage& language, quill::jpeg::JpegFailure failure) {
    using quill::jpeg::JpegFailure;
    switch (failure) {
        case JpegFailure::None:
            return QString();
        case JpegFailure::CannotRead:
            return language.Message("the file cannot be read");
        case JpegFailure::Empty:
            return language.Message("the file is empty");
        case JpegFailure::NotJpeg:
            return language.Message("the file is not a JPEG photo");
        case JpegFailure::EndsEarly:
            return language.Message("the photo is damaged: its image data ends early");
        case JpegFailure::NoPictureSize:
            return language.Message("the photo is damaged: its header gives no picture size");
        case JpegFailure::Corrupt:
            return language.Message("the photo is damaged: its image data is corrupt");
        case JpegFailure::Unsupported:
            return language.Message("the photo uses a kind of JPEG coding that is not supported");
        case JpegFailure::TooLarge:
            return language.Message("the photo is too large");
        case JpegFailure::NoMemory:
            return language.Message("there is not enough memory");
        case JpegFailure::MetadataNotKept:
            return language.Message("its metadata could not be kept");
        case JpegFailure::HeightAtEnd:
            return language.Message(
                "the photo gives its height only at its end (DNL), which is not supported");
        case JpegFailure::Lossless:
            return language.Message("the photo is a lossless JPEG, which is not supported");
        case JpegFailure::Hierarchical:
            return language.Message("the photo is a hierarchical JPEG, which is not supported");
        case JpegFailure::HighPrecision:
            return language.Message("the photo has more than 8 bits per sample, which is not supported");
        case JpegFailure::SamplingLayout:
            return language.Message(
                "the photo's colour components are sampled in a way that is not supported");
        case JpegFailure::Unknown:
            break;
    }
    return language.Message("the photo cannot be decoded");
}
