"""The package's version: the driver's, whose version word the package reads back the same."""
__version__ = "1.0.6.19"
