/* Gives including code four integer macros, numbered 1 to 4. */
#define FOO 1
#define BAR 2
#define BAZ 3
#define QUX 4
