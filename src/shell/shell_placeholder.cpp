namespace quillory { void ShellPlaceholder() {} }
