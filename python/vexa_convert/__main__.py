import sys

try:
    from .cli import main
except KeyboardInterrupt:  # Ctrl-C while the command is still starting
    sys.stderr.write("interrupted\n")
    sys.exit(130)

sys.exit(main())
