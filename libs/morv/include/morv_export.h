/* The mark of what libmorv exports: everything else in the library stays hidden. */
#ifndef MORV_EXPORT_H
#define MORV_EXPORT_H

#if defined(__GNUC__)
#define MORV_EXPORT __attribute__((visibility("default")))
#else
#define MORV_EXPORT
#endif

#endif
