#include "base/contentdecoder.h"

#include <zlib.h>

namespace {

// zlib's window bits: the largest window, in the zlib, gzip or bare deflate format.
const int zlibFormat = MAX_WBITS;
const int gzipFormat = MAX_WBITS + 16;
const int bareFormat = -MAX_WBITS;

// A zlib stream's first byte names the deflate method (8) in its low four bits. Bare deflate
// data start with a block header whose low four bits are 8 only for a stored block with padding
// bits set, which no compressor writes.
bool startsZlibFormat(char firstByte)
{
    return (static_cast<unsigned char>(firstByte) & 0x0f) == Z_DEFLATED;
}

} // namespace

ContentDecoder::Coding ContentDecoder::codingOf(const QByteArray &contentEncoding)
{
    const QByteArray name = contentEncoding.trimmed().toLower();
    if (name.isEmpty() || name == "identity")
        return Coding::Identity;
    if (name == "gzip" || name == "x-gzip")
        return Coding::Gzip;
    if (name == "deflate")
        return Coding::Deflate;
    return Coding::Unknown;
}

ContentDecoder::ContentDecoder() = default;

ContentDecoder::~ContentDecoder() = default;

void ContentDecoder::StreamEnd::operator()(z_stream_s *stream) const
{
    inflateEnd(stream);
    delete stream;
}

void ContentDecoder::reset(const QByteArray &contentEncoding)
{
    _coding = codingOf(contentEncoding);
    _stream.reset();
    _ended = false;
    _error.clear();
    if (_coding == Coding::Unknown)
        _error = QStringLiteral("the answer's Content-Encoding \"%1\" is neither gzip nor deflate")
                     .arg(QString::fromLatin1(contentEncoding.trimmed()));
}

qint64 ContentDecoder::unpack(const QByteArray &packed, qint64 room, QList<QByteArray> &pieces)
{
    if (!_error.isEmpty())
        return -1;
    if (packed.isEmpty())
        return 0;
    if (_coding == Coding::Identity) {
        pieces.append(packed.left(int(qMin<qint64>(room, packed.size()))));
        return pieces.last().size();
    }
    if ((!_stream && !start(packed.at(0))) || (_ended && !nextMember()))
        return -1;

    _stream->next_in = reinterpret_cast<Bytef *>(const_cast<char *>(packed.constData()));
    _stream->avail_in = uInt(packed.size());
    qint64 produced = 0;
    while (produced < room) {
        QByteArray piece(int(qMin<qint64>(PieceBytes, room - produced)), Qt::Uninitialized);
        _stream->next_out = reinterpret_cast<Bytef *>(piece.data());
        _stream->avail_out = uInt(piece.size());
        const int result = inflate(_stream.get(), Z_NO_FLUSH);
        const int size = piece.size() - int(_stream->avail_out);
        if (size > 0) {
            piece.truncate(size);
            pieces.append(piece);
            produced += size;
        }
        if (result == Z_STREAM_END) {
            _ended = true;
            if (_stream->avail_in == 0)
                break;
            if (!nextMember())
                return -1;
            continue;
        }
        // Z_BUF_ERROR: every byte given is taken and every byte it makes is out.
        if (result == Z_BUF_ERROR ||
            (result == Z_OK && _stream->avail_in == 0 && size < piece.size()))
            break;
        if (result == Z_NEED_DICT)
            return fail(broken("it needs a preset dictionary"));
        if (result != Z_OK)
            return fail(broken(_stream->msg ? _stream->msg : "no memory to unpack it"));
    }
    return produced;
}

bool ContentDecoder::finish()
{
    if (!_error.isEmpty())
        return false;
    if (!_stream || _ended)
        return true;
    fail(broken("it ends early"));
    return false;
}

bool ContentDecoder::start(char firstByte)
{
    const int format = _coding == Coding::Gzip       ? gzipFormat
                       : startsZlibFormat(firstByte) ? zlibFormat
                                                     : bareFormat;
    auto *stream = new z_stream_s();
    if (inflateInit2(stream, format) != Z_OK) {
        delete stream;
        fail(broken("no memory to unpack it"));
        return false;
    }
    _stream.reset(stream);
    return true;
}

// gzip data may hold further members after the end of one; other data end with their stream.
bool ContentDecoder::nextMember()
{
    if (_coding != Coding::Gzip) {
        fail(broken("it goes on past its end"));
        return false;
    }
    inflateReset(_stream.get());
    _ended = false;
    return true;
}

qint64 ContentDecoder::fail(const QString &error)
{
    _error = error;
    return -1;
}

QString ContentDecoder::broken(const char *reason) const
{
    return QStringLiteral("the answer's %1 data cannot be unpacked: %2")
        .arg(_coding == Coding::Gzip ? QLatin1String("gzip") : QLatin1String("deflate"))
        .arg(QLatin1String(reason));
}
