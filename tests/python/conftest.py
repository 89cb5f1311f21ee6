pytest_plugins = ["zorvel48.pytest_plugin", "pytester"]
