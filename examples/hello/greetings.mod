1
Hello, world!
1
Hello from the installer, too!
