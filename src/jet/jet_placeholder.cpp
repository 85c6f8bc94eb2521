namespace quillory { void JetPlaceholder() {} }
