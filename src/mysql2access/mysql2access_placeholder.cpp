namespace quillory { void MySQL2AccessPlaceholder() {} }
