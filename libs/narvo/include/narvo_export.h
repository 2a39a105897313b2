/* The mark of what libnarvo exports: everything else in the library stays hidden. */
#ifndef NARVO_EXPORT_H
#define NARVO_EXPORT_H

#if defined(__GNUC__)
#define NARVO_EXPORT __attribute__((visibility("default")))
#else
#define NARVO_EXPORT
#endif

#endif
