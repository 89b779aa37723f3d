/* Prints what the bindings must agree with, taken from the public header:
 * the settings record's size, its fields' offsets and sizes, and the
 * frame-rate codes.
 * Each binding's check compares its own declarations with these lines. */
#include <tsrecorder.h>

#include <stdint.h>
#include <stdio.h>

/* A FourCC: four characters, the first in the most significant byte. */
#define FOURCC(a, b, c, d) \
    (((uint32_t)(a) << 24) | ((uint32_t)(b) << 16) | ((uint32_t)(c) << 8) | (uint32_t)(d))

/* Where the header names the codes, they must be the FourCCs they stand for. */
#ifdef TSRECORDER_FRAMERATE_24P
typedef char framerate_codes_check[(TSRECORDER_FRAMERATE_24P == FOURCC('e', '2', '4', 'p') &&
                                    TSRECORDER_FRAMERATE_25P == FOURCC('e', '2', '5', 'p') &&
                                    TSRECORDER_FRAMERATE_30P == FOURCC('e', '3', '0', 'p') &&
                                    TSRECORDER_FRAMERATE_50P == FOURCC('e', '5', '0', 'p') &&
                                    TSRECORDER_FRAMERATE_60P == FOURCC('e', '6', '0', 'p'))
                                       ? 1
                                       : -1];
#endif

#define FIELD(name) \
    printf(#name " %u %u\n", (unsigned)offsetof(EncodingSetting, name), (unsigned)sizeof(((EncodingSetting *)0)->name))

/* Lines "NAME VALUE", or "FIELD OFFSET SIZE" for the record's fields. */
int main(void) {
    printf("size %u\n", (unsigned)sizeof(EncodingSetting));
    FIELD(framerateCode);
    FIELD(videoBitrate);
    FIELD(bFrames);
    FIELD(audioBitrate);
    FIELD(cabac);
    printf("FRAMERATE_24P %u\n", (unsigned)FOURCC('e', '2', '4', 'p'));
    printf("FRAMERATE_25P %u\n", (unsigned)FOURCC('e', '2', '5', 'p'));
    printf("FRAMERATE_30P %u\n", (unsigned)FOURCC('e', '3', '0', 'p'));
    printf("FRAMERATE_50P %u\n", (unsigned)FOURCC('e', '5', '0', 'p'));
    printf("FRAMERATE_60P %u\n", (unsigned)FOURCC('e', '6', '0', 'p'));
    return 0;
}
