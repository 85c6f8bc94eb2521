namespace quillory { void Access2MySQLPlaceholder() {} }
