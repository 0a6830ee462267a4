#pragma once
#include <cstdint>

// The database update requests: for each content kind a list of what the
// server holds (an archive of a dictionary from item key to item version) and
// single items (a card's archive for kind 0, the item's bytes otherwise).
//
// On 0 `*data` holds `*length` bytes (possibly 0) that the caller frees with
// csFreeReply. -1 for any reply but the matching one: a wrong type, shorter
// than 16 bytes, echo fields that differ from the request, more data declared
// than the message carries, and error replies too (their text is not passed
// on). -2 when the request could not be sent (csGetLastError has the code) or
// the reply not received; -6 when there was no memory for the reply.

int csRequestList(int handle, int32_t itemId, uint8_t** data, uint32_t* length, uint32_t kind);
int csRequestItem(int handle, int32_t itemId, uint8_t** data, uint32_t* length, uint32_t kind);

// The two halves of csRequestItem, for requests kept in flight: the request
// alone (0, or -2 when it could not be sent), and the next reply taken as the
// answer to an item request of `kind`, with csRequestItem's results.
int csSendItemRequest(int handle, int32_t itemId, uint32_t kind);
int csReceiveItemReply(int handle, uint8_t** data, uint32_t* length, uint32_t kind);

// Lists of card data, images and news (item identifier 0) and of generic
// objects (the caller's identifier; the upgrade passes -1).
int csGetCardList(int handle, uint8_t** data, uint32_t* length);
int csGetImageList(int handle, uint8_t** data, uint32_t* length);
int csGetNewsList(int handle, uint8_t** data, uint32_t* length);
int csGetObjectList(int handle, int32_t itemId, uint8_t** data, uint32_t* length);

int csGetCard(int handle, int32_t itemId, uint8_t** data, uint32_t* length);
int csGetImage(int handle, int32_t itemId, uint8_t** data, uint32_t* length);
int csGetNews(int handle, int32_t itemId, uint8_t** data, uint32_t* length);
int csGetObject(int handle, int32_t itemId, uint8_t** data, uint32_t* length);

namespace cs {

// The bytes csSendItemRequest sends (kItemRequestSize of them, every one written).
void PutItemRequest(uint8_t* request, int32_t itemId, uint32_t kind);

// The reply half over a reply of `length` bytes (no byte beyond it is read): 0
// with the data's size (its bytes follow the 16-byte header) when the reply
// has `replyType` (43 or 45), echoes 0 and `kind`, and holds its data; else -1.
int ReadUpdateReply(const uint8_t* reply, uint32_t length, uint32_t replyType, uint32_t kind,
                    uint32_t* dataLength);

}  // namespace cs
