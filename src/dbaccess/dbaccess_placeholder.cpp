namespace quillory { void DbaccessPlaceholder() {} }
