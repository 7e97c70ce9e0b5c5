"""The parts of the service simulator (tools/simulator/simulator.py), one module
per simulated service, plus the server core, the control endpoints and the
settings writer."""
