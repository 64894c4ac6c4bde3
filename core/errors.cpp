#include "errors.h"

#include "native_path.h"

EQuillError EQuillError::AboutFile(const QString& what, QString file, QString detail) {
    EQuillError error(what + QStringLiteral(": ") + quill::DisplayPath(quill::FileNameOfPath(file)),
                      std::move(detail));
    error.what_ = what;
    error.file_ = std::move(file);
    return error;
}

QString EQuillError::Describe(const QString& shownName) const {
    QString text = file_.isEmpty() || shownName.isEmpty()
                       ? message_
                       : what_ + QStringLiteral(": ") + quill::DisplayPath(shownName);
    if (!detail_.isEmpty()) text += QStringLiteral("\n(") + detail_ + QLatin1Char(')');
    return text;
}
