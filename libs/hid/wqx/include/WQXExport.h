/* The mark of what libWQXFilter exports: everything else in the library stays hidden. */
#ifndef WQX_EXPORT_H
#define WQX_EXPORT_H

#if defined(__GNUC__)
#define WQX_EXPORT __attribute__((visibility("default")))
#else
#define WQX_EXPORT
#endif

#endif
