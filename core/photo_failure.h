#pragma once
// What a person is told about a photo that cannot be read or turned: the
// cause (jpeg_failure.h) in their language, never the decoder's words.

#include <QString>

#include "jpeg_failure.h"

class TLanguage;

// "the photo is damaged: its image data ends early", translated; empty for
// JpegFailure::None.
QString PhotoFailureText(const TLanguage& language, quill::jpeg::JpegFailure failure);
