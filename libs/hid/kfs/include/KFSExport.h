/* The mark of what libKFSFocuser exports: everything else in the library stays hidden. */
#ifndef KFS_EXPORT_H
#define KFS_EXPORT_H

#if defined(__GNUC__)
#define KFS_EXPORT __attribute__((visibility("default")))
#else
#define KFS_EXPORT
#endif

#endif
