/* The mark of what libTRELKOConv exports: everything else in the library stays hidden. */
#ifndef TRELKO_EXPORT_H
#define TRELKO_EXPORT_H

#if defined(__GNUC__)
#define TRELKO_EXPORT __attribute__((visibility("default")))
#else
#define TRELKO_EXPORT
#endif

#endif
