// Support for screen tests: see screen_test.h.
