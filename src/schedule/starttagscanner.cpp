/*
 * Looks through the raw bytes of a document for the first start tag with more than MaxAttributes
 * attributes, before an XML parser sees it. The scan goes from "<" to "<" and steps over comments,
 * CDATA, instructions and declarations whole, so that text in them that looks like a tag is not
 * counted. Each step leaves _pos where the search goes on; a skipped construct that never closes
 * ends the scan with no tag found.
 */
#include "schedule/starttagscanner.h"

#include <cstring>

// Keeps a pointer into the document without a copy, so the document must outlive the scanner.
StartTagScanner::StartTagScanner(const QByteArray &document)
    : _data(document.constData()), _size(document.size())
{}

int StartTagScanner::firstOverfullTag(const QByteArray &document, QByteArray *name)
{
    return StartTagScanner(document).scan(name);
}

int StartTagScanner::scan(QByteArray *name)
{
    while (_pos < _size) {
        const void *open = std::memchr(_data + _pos, '<', size_t(_size - _pos));
        if (!open)
            return -1;
        const int tag = int(static_cast<const char *>(open) - _data);
        // Most tags are start and end tags: one look at the character after "<" tells them.
        const char kind = tag + 1 < _size ? _data[tag + 1] : '\0';
        bool complete = true;
        if (kind == '/')
            complete = skipPast(tag + 2, ">");
        else if (kind == '?')
            complete = skipPast(tag + 2, "?>");
        else if (kind == '!' && startsWith(tag, "<!--"))
            complete = skipPast(tag + 4, "-->");
        else if (kind == '!' && startsWith(tag, "<![CDATA["))
            complete = skipPast(tag + 9, "]]>");
        else if (kind == '!')
            complete = skipDeclaration(tag + 2);
        else if (startTagIsOverfull(tag)) {
            // The name runs up to white space, "/", ">" or "=". A zero byte ends it too, because
            // strchr also finds the terminator of its list.
            int end = tag + 1;
            while (end < _size && !std::strchr(" \t\r\n/>=", _data[end]))
                ++end;
            *name = QByteArray(_data + tag + 1, end - tag - 1);
            return tag;
        }
        if (!complete)
            return -1;
    }
    return -1;
}

bool StartTagScanner::skipPast(int from, const char *terminator)
{
    const int length = int(std::strlen(terminator));
    for (int i = from; i + length <= _size; ++i) {
        const void *hit = std::memchr(_data + i, terminator[0], size_t(_size - i));
        if (!hit)
            break;
        // Jumps to the next possible start of the terminator. In "a-b-->" the "-" at 1 does not
        // match, the one at 3 does, and _pos becomes 6.
        i = int(static_cast<const char *>(hit) - _data);
        if (startsWith(i, terminator)) {
            _pos = i + length;
            return true;
        }
    }
    _pos = _size;
    return false;
}

// A document type declaration may hold an internal subset in brackets, whose entity values
// are quoted and may contain markup of their own.
bool StartTagScanner::skipDeclaration(int from)
{
    int depth = 0;
    char quote = 0;
    for (int i = from; i < _size; ++i) {
        const char c = _data[i];
        if (quote) {
            if (c == quote)
                quote = 0;
        } else if (c == '"' || c == '\'') {
            quote = c;
        } else if (startsWith(i, "<!--")) {
            // Comments are skipped whole, since an apostrophe in one would otherwise open a quote.
            if (!skipPast(i + 4, "-->"))
                return false;
            // The loop's own increment then lands on the first byte after the comment.
            i = _pos - 1;
        } else if (c == '[') {
            ++depth;
        } else if (c == ']') {
            --depth;
        } else if (c == '>' && depth <= 0) {
            _pos = i + 1;
            return true;
        }
    }
    _pos = _size;
    return false;
}

// Counts the "=" outside quotes, one for each attribute: b="x=y" c="1" makes two. Exactly
// MaxAttributes is still accepted.
bool StartTagScanner::startTagIsOverfull(int from)
{
    int attributes = 0;
    char quote = 0;
    int i = from + 1;
    for (; i < _size; ++i) {
        const char c = _data[i];
        if (quote) {
            if (c == quote)
                quote = 0;
        } else if (c == '"' || c == '\'') {
            quote = c;
        } else if (c == '=') {
            if (++attributes > MaxAttributes)
                return true;
        } else if (c == '>' || c == '<') {
            break;
        }
    }
    // A "<" ends a malformed tag; the reader reports it, and the scan goes on from there.
    _pos = (i < _size && _data[i] == '>') ? i + 1 : i;
    return false;
}

// The length is checked first, so the comparison never reads past the end of the document.
bool StartTagScanner::startsWith(int at, const char *text) const
{
    const int length = int(std::strlen(text));
    return at + length <= _size && std::memcmp(_data + at, text, size_t(length)) == 0;
}
