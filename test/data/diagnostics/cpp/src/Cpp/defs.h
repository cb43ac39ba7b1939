/* Supplies one object-like macro: ANSWER expands to the integer 42. */
#define ANSWER 42
