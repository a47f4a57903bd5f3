// The message cache is being built.
