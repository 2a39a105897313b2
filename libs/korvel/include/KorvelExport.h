/* The mark of what libkorvel exports: everything else in the library stays hidden. */
#ifndef KORVEL_EXPORT_H
#define KORVEL_EXPORT_H

#if defined(__GNUC__)
#define KORVEL_EXPORT __attribute__((visibility("default")))
#else
#define KORVEL_EXPORT
#endif

#endif
