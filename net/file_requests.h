#pragma once
#include <cstdint>

// The program file requests: the list of files an installation needs, and the
// download of one file block by block. Each takes a connected handle and an
// optional text buffer of `textSize` characters, cleared on entry. Results:
//    0  success
//   -1  the server's error reply (text: its text) or any other unexpected
//       reply (text: "Invalid response from server")
//   -2  send or receive failed (csGetLastError has the code)
//   -6  no memory for the reply
// with the request's communications text on -2 and -6.

// Sends the caller's file request (n and the entries filled, see
// PutFileRequestEntry) with its type written: 8 + 40n bytes. On 0 `*reply` is
// the whole file reply, which the caller frees with csFreeReply; it always
// holds the m entries it announces.
int csRequestFiles(int handle, uint8_t* request, uint8_t** reply, char* text, int textSize);

// Opens the download of `name` (sent cut to 31 characters). On 0 `startReply`
// (20 bytes) holds the start reply: file id, file size, block size.
int csStartDownloadOfFile(int handle, const char* name, uint8_t* startReply, char* text,
                          int textSize);

// Asks for `*length` bytes of file `fileId` from `offset`. On 0 `header` (12
// bytes) holds the reply's first three words, `*data` the block (the caller
// frees it with csFreeReply) and `*length` its size, possibly 0. The file id
// and sizes are the caller's to check.
int csContinueDownloadOfFile(int handle, uint32_t fileId, uint32_t offset, uint8_t** data,
                             uint32_t* length, uint8_t* header, char* text, int textSize);

// The two halves of csContinueDownloadOfFile, for blocks asked for ahead:
// the request alone (0, or -2 when it could not be sent), and the next reply
// taken as a block reply, with csContinueDownloadOfFile's results.
int csSendBlockRequest(int handle, uint32_t fileId, uint32_t offset, uint32_t length);
int csReceiveBlockReply(int handle, uint8_t** data, uint32_t* length, uint8_t* header, char* text,
                        int textSize);

namespace cs {
class DecodedFrame;
// The bytes csSendBlockRequest sends (kBlockRequestSize of them).
void PutBlockRequest(uint8_t* request, uint32_t fileId, uint32_t offset, uint32_t length);
// The receive half without a copy: on 0 `reply` holds the block reply as it
// was received and decoded (the 12-byte header, then `blockLength` bytes),
// valid until the next receive on the handle. Results as csReceiveBlockReply.
int ReceiveBlockReplyInPlace(int handle, DecodedFrame* reply, uint32_t* blockLength, char* text,
                             int textSize);
}  // namespace cs

namespace cs {

// The reply halves of the three requests over a reply of `length` bytes (no
// byte beyond it is read): 0 or -1 with the texts above. ReadFileReply accepts
// only a reply that holds all m entries; ReadBlockReply gives the block's size,
// its bytes follow the 12-byte header.
int ReadFileReply(const uint8_t* reply, uint32_t length, char* text, int textSize);
int ReadStartReply(const uint8_t* reply, uint32_t length, uint8_t* startReply, char* text,
                   int textSize);
int ReadBlockReply(const uint8_t* reply, uint32_t length, uint8_t* header, uint32_t* blockLength,
                   char* text, int textSize);

// Size of a file request with n entries.
inline constexpr uint32_t FileRequestSize(uint32_t n) { return 8 + 40 * n; }
// Sets n of a file request buffer.
void PutFileRequestCount(uint8_t* request, uint32_t n);
// Fills entry i: the name cut to 31 characters, the product version halves.
void PutFileRequestEntry(uint8_t* request, uint32_t i, const char* name, uint32_t versionLS,
                         uint32_t versionMS);

// Entries of a file reply as csRequestFiles hands it out.
uint32_t FileReplyCount(const uint8_t* reply);
// The name of entry i cut to 35 characters (`name` has room for 36) and its flags.
void GetFileReplyEntry(const uint8_t* reply, uint32_t i, char* name, uint32_t* flags);

// The fields of a start reply.
uint32_t StartReplyFileId(const uint8_t* startReply);
uint32_t StartReplyFileSize(const uint8_t* startReply);
uint32_t StartReplyBlockSize(const uint8_t* startReply);

}  // namespace cs
