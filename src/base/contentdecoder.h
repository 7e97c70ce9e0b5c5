#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <memory>

struct z_stream_s;

// Unpacks an answer's body in the coding its Content-Encoding names, a piece at a time as the
// body arrives, and never produces more than the caller has room for: a small packed answer that
// unpacks to gigabytes costs no more memory than that room.
//
// gzip may come as several members one after the other, as gunzip reads it. "deflate" is meant
// to be the zlib format, but some servers send the bare deflate data; the first byte tells them
// apart, and the zlib format's header check catches a wrong guess.
//
// Thread safety: none; a decoder is used by one thread.
class ContentDecoder
{
public:
    enum class Coding { Identity, Gzip, Deflate, Unknown };

    // Unpacked bytes go out in pieces of at most this size.
    static constexpr int PieceBytes = 64 * 1024;

    static Coding codingOf(const QByteArray &contentEncoding);

    ContentDecoder();
    ~ContentDecoder();
    ContentDecoder(const ContentDecoder &) = delete;
    ContentDecoder &operator=(const ContentDecoder &) = delete;

    // Starts over for a body with the given Content-Encoding header value; an unknown coding is
    // an error at once.
    void reset(const QByteArray &contentEncoding);
    Coding coding() const { return _coding; }
    // Unpacks the next bytes of the body and appends at most room unpacked bytes to pieces; what
    // would go beyond room is dropped, for the caller ends a body that fills it. Returns how many
    // it appended, or -1 when the body is not of its coding (see errorText).
    qint64 unpack(const QByteArray &packed, qint64 room, QList<QByteArray> &pieces);
    // At the end of the body: whether it was complete in its coding (an empty body is); when it
    // was not, errorText says so.
    bool finish();
    QString errorText() const { return _error; }

private:
    struct StreamEnd
    {
        void operator()(z_stream_s *stream) const;
    };

    bool start(char firstByte);
    bool nextMember();
    qint64 fail(const QString &error);
    QString broken(const char *reason) const;

    Coding _coding = Coding::Identity;
    std::unique_ptr<z_stream_s, StreamEnd> _stream;
    bool _ended = false;
    QString _error;
};
