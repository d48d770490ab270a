# Sample PythonPart script
print("TELMORAX sample")
