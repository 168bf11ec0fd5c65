"""No-op stand-in for the conversion toolkit: the benchmark times the driver, not the toolkit."""
