from . import agent  # noqa: F401  (the platform loads root_agent from here)
