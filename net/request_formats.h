#pragma once
#include <cstdint>

// Layouts of the update protocol's requests and replies, shared by the client
// requests, the reference server and the protocol client. Each request is one
// data message whose payload starts with its type; every field is a 32-bit
// little-endian integer unless a size says otherwise. Offsets are in bytes.

namespace cs {

// Error reply: the answer any request may get instead of its own reply.
inline constexpr uint32_t kErrorReplyType = 1;
inline constexpr uint32_t kErrorReplyTextOffset = 12;

// Handshake request.
inline constexpr uint32_t kHandshakeRequestType = 115;
inline constexpr uint32_t kHandshakeRequestSize = 20;
inline constexpr uint32_t kClientProtocolVersion = 327;
inline constexpr uint32_t kLoaderClientType = 18;

// Handshake reply (CSServerInfo): a fixed part, then t bytes of message text.
inline constexpr uint32_t kServerInfoType = 71;
inline constexpr uint32_t kServerInfoSize = 264;
inline constexpr uint32_t kServerVersionOffset = 4;
inline constexpr uint32_t kOldestClientVersionOffset = 8;
inline constexpr uint32_t kVersionTableOffset = 20;  // 16 words, rows of 8
inline constexpr uint32_t kVersionTableColumns = 8;
inline constexpr uint32_t kVersionTableRows = 2;
inline constexpr uint32_t kServerEntryCountOffset = 84;
inline constexpr uint32_t kServerAddressOffset = 88;  // 4 bytes each, network order
inline constexpr uint32_t kServerFlagsOffset = 184;   // one word each
inline constexpr uint32_t kMaxServerEntries = 16;     // the flags end where the total begins
inline constexpr uint32_t kRequiredFilesTotalOffset = 248;
inline constexpr uint32_t kMessageLengthOffset = 260;
inline constexpr uint32_t kMessageOffset = 264;

// Server entry flags; the kinds are those of the loader's connections.
inline constexpr uint32_t kServerPreferred = 1;
inline constexpr uint32_t kServerMain = 2;
inline constexpr uint32_t kServerMedia = 4;
inline constexpr uint32_t kServerExecutables = 8;

// The versions a server must have for this client: its own in 310..399, and
// the oldest client it serves at most ours.
inline constexpr uint32_t kMinServerProtocolVersion = 310;
inline constexpr uint32_t kServerProtocolHundreds = 3;

// Identify request and reply.
inline constexpr uint32_t kIdentifyRequestType = 120;
inline constexpr uint32_t kIdentifyRequestSize = 80;
inline constexpr uint32_t kIdentifyRequestNameOffset = 16;
inline constexpr uint32_t kUserNameField = 64;
inline constexpr uint32_t kLoaderUserId = 69;
inline constexpr char kLoaderUserName[] = "Upgrader";
inline constexpr uint32_t kIdentifyReplyType = 7;
inline constexpr uint32_t kIdentifyReplySize = 328;
inline constexpr uint32_t kIdentifyReplyUserIdOffset = 4;
inline constexpr uint32_t kIdentifyReplyNameOffset = 8;
inline constexpr uint32_t kIdentifyReplyTextOffset = 72;
inline constexpr uint32_t kIdentifyReplyTextField = 256;

// File request: count, then entries of {name[32], version LS, version MS}.
inline constexpr uint32_t kFileRequestType = 207;
inline constexpr uint32_t kFileRequestHeaderSize = 8;
inline constexpr uint32_t kFileRequestEntrySize = 40;
inline constexpr uint32_t kFileNameField = 32;  // NUL-terminated, at most 31 characters
inline constexpr uint32_t kFileRequestVersionLSOffset = 32;
inline constexpr uint32_t kFileRequestVersionMSOffset = 36;

// File reply: count, then entries of {name[36], flags, 16 unused bytes}.
inline constexpr uint32_t kFileReplyType = 209;
inline constexpr uint32_t kFileReplyHeaderSize = 8;
inline constexpr uint32_t kFileReplyEntrySize = 56;
inline constexpr uint32_t kFileReplyNameField = 36;
inline constexpr uint32_t kFileReplyFlagsOffset = 36;
inline constexpr uint32_t kFileCompressed = 1;  // sent gzip-compressed
inline constexpr uint32_t kFileDownload = 4;    // must be downloaded

// Start of a download: {type, name[32]} answered by {type, file id, size,
// unused, block size}.
inline constexpr uint32_t kStartRequestType = 203;
inline constexpr uint32_t kStartRequestSize = 36;
inline constexpr uint32_t kStartReplyType = 204;
inline constexpr uint32_t kStartReplySize = 20;
inline constexpr uint32_t kStartReplyFileIdOffset = 4;
inline constexpr uint32_t kStartReplyFileSizeOffset = 8;
inline constexpr uint32_t kStartReplyBlockSizeOffset = 16;

// One block: {type, file id, offset, wanted} answered by {type, file id,
// unused, data...}.
inline constexpr uint32_t kBlockRequestType = 205;
inline constexpr uint32_t kBlockRequestSize = 16;
inline constexpr uint32_t kBlockReplyType = 206;
inline constexpr uint32_t kBlockReplyHeaderSize = 12;
inline constexpr uint32_t kBlockReplyFileIdOffset = 4;

// Database lists and items: {type, 0, kind, item id[, 0]} answered by
// {type, 0, kind, d, d data bytes}.
inline constexpr uint32_t kListRequestType = 42;
inline constexpr uint32_t kListRequestSize = 16;
inline constexpr uint32_t kListReplyType = 43;
inline constexpr uint32_t kItemRequestType = 44;
inline constexpr uint32_t kItemRequestSize = 20;
inline constexpr uint32_t kItemReplyType = 45;
inline constexpr uint32_t kUpdateReplyHeaderSize = 16;
inline constexpr uint32_t kUpdateKindOffset = 8;
inline constexpr uint32_t kUpdateItemIdOffset = 12;
inline constexpr uint32_t kUpdateDataLengthOffset = 12;

// Content kinds of the database requests.
inline constexpr uint32_t kKindCards = 0;
inline constexpr uint32_t kKindImages = 1;
inline constexpr uint32_t kKindNews = 2;
inline constexpr uint32_t kKindGeneric = 3;

}  // namespace cs
