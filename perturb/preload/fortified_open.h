#pragma once

// The C library's checked entry points, which a program built with _FORTIFY_SOURCE calls instead
// of open() and openat(); declared here because only fortified builds see them. The reserved
// names are the C library's own.
// NOLINTBEGIN(bugprone-reserved-identifier)
extern "C" {
int __open_2(const char* file, int flags);
int __open64_2(const char* file, int flags);
int __openat_2(int dir, const char* file, int flags);
int __openat64_2(int dir, const char* file, int flags);
}
// NOLINTEND(bugprone-reserved-identifier)
