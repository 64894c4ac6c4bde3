#pragma once
// The one exception class of the program: a failure with a text ready for the
// person. A command lets it travel to its boundary, which shows the text;
// batches collect the texts of their files.

#include <QString>
#include <exception>

class EQuillError : public std::exception {
public:
    // `detail` is the underlying reason (a library's or the system's words),
    // shown where there is room for it.
    explicit EQuillError(QString message, QString detail = {})
        : message_(std::move(message)), detail_(std::move(detail)), utf8_(message_.toUtf8()) {}
    const QString& message() const { return message_; }
    const QString& detail() const { return detail_; }
    const char* what() const noexcept override { return utf8_.constData(); }

private:
    QString message_;
    QString detail_;
    QByteArray utf8_;
};
